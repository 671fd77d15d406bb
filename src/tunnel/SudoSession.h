#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// sudo's side of one run of the tool as administrator. sudo gets a prompt of
// its own ("-p" with a marker made for the run) and reads the password from
// its standard input ("-S"), and the password is written only once that
// prompt appears on sudo's error stream: when sudo asks for nothing (root,
// NOPASSWD, a cached sudo timestamp) the tool, which inherits the same
// standard input, never reads the password.
class SudoSession {
 public:
  SudoSession();

  // sudo's arguments that run `tool` with `toolArguments`.
  QStringList arguments(const QString& tool, const QStringList& toolArguments) const;

  // Fed each piece of sudo's error stream as it arrives: true once, when the
  // prompt has come and the password is to go out now. The caller writes it
  // and closes sudo's input, so a second prompt (after a wrong password) reads
  // the end of input. When sudo asks nothing the pipe stays open and empty
  // until the run ends.
  bool promptSeen(const QByteArray& piece);

  // A line of the error stream without the prompt in it.
  QString withoutPrompt(QString line) const;

  // What goes to sudo's input for `password` (none: an empty line).
  static QByteArray passwordLine(const std::optional<QString>& password);

 private:
  QByteArray marker_;
  QByteArray tail_;  // the end of the error stream, where the prompt may be arriving
  bool asked_ = false;
};
