#pragma once
#include <QString>
#include <QStringList>

// What the command line asked for.
struct CommandLineOptions {
  enum class Action { Run, ShowVersion, ShowHelp, Error };
  Action action = Action::Run;
  bool quitAfterShow = false;
  bool verbose = false;  // debug lines of every trovela.* category
  QString text;          // what to print for ShowVersion, ShowHelp and Error
};

// Parses the program's arguments (argv[0] first). Needs no application object.
CommandLineOptions parseCommandLine(const QStringList& arguments);
