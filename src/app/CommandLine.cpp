/*
 * Turns the argument list into a CommandLineOptions without needing an application object. A
 * QCommandLineParser with four options picks one action (Error, ShowHelp, ShowVersion or the
 * default Run) and the text to print for it. Help wins over version, and both win over stray
 * positional words.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>

#include "core/BuildConfig.h"
#include "core/Resources.h"

CommandLineOptions parseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Trovela gives a phone attached to this computer a simulated GPS position."));
  const QCommandLineOption help({"h", "help"}, QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({"v", "version"}, QStringLiteral("Print the version and exit."));
  const QCommandLineOption quitAfterShow(
      "quit-after-show", QStringLiteral("Quit as soon as the main window is shown (start-up checks)."));
  parser.addOption(help);
  parser.addOption(version);
  const QCommandLineOption verbose(
      "verbose",
      QStringLiteral(
          "Print the debug lines of every part (the trovela.* logging categories) on standard error."));
  parser.addOption(quitAfterShow);
  parser.addOption(verbose);

  CommandLineOptions options;
  // parse() fails on an unknown option such as "--foo", but not on positional words. Returning
  // here leaves quitAfterShow and verbose at false.
  if (!parser.parse(arguments)) {
    options.action = CommandLineOptions::Action::Error;
    options.text = parser.errorText() + QStringLiteral("\nTry 'trovela --help'.\n");
    return options;
  }
  if (parser.isSet(help)) {
    options.action = CommandLineOptions::Action::ShowHelp;
    // The options are read before the application object exists, so Qt's
    // usage line cannot know the program's name (Qt 6.8 writes
    // "<executable_name>"): the first line is ours.
    QString text = parser.helpText();
    // Only Qt's first line is replaced. mid() from the first newline keeps that newline and
    // everything after it, so the description and the option list follow unchanged.
    text = QStringLiteral("Usage: trovela [options]") + text.mid(text.indexOf(QLatin1Char('\n')));
    options.text =
        text + QStringLiteral(
                   "\nEnvironment:\n"
                   "  TROVELA_RESOURCE_DIR   use this resource folder\n"
                   "  TROVELA_*              override a built-in setting (docs/settings.md)\n"
                   "  QT_LOGGING_RULES       Qt's logging rules, e.g. \"trovela.map.debug=true\";\n"
                   "                         they win over --verbose\n");
  } else if (parser.isSet(version)) {
    options.action = CommandLineOptions::Action::ShowVersion;
    // The second line says which resource folder this program would use (an
    // installed program its own, a build its build tree's).
    options.text = QStringLiteral("trovela %1\nresources: %2\n")
                       .arg(QString::fromLatin1(buildconfig::kVersion), Resources::root());
  } else if (!parser.positionalArguments().isEmpty()) {
    // Only the first positional word is named: "trovela map.gpx" gives "Unexpected argument:
    // map.gpx".
    options.action = CommandLineOptions::Action::Error;
    options.text = QStringLiteral("Unexpected argument: %1\nTry 'trovela --help'.\n")
                       .arg(parser.positionalArguments().first());
  }
  // These are read for every action but a failed parse, so callers see the flags even with
  // ShowHelp or ShowVersion.
  options.quitAfterShow = parser.isSet(quitAfterShow);
  options.verbose = parser.isSet(verbose);
  return options;
}
