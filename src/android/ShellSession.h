#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QProcess;

namespace android {

// A kept "adb -s SERIAL shell -T" of one phone, so that a command costs a line
// on the shell's standard input instead of a new adb process.
//
// "-T" asks for a shell without a terminal: what is written reaches the
// phone's shell as it is (no echo, no line editing, no escape character), and
// the end of our input ends the shell. Each command line is followed by an
// echo of a marker made for the session and numbered per command, so the
// command's output is what comes before that marker's line.
//
// A session that died (phone unplugged, adb server restarted) is started again
// for the next command, and the command is sent again once on the new one. A
// session that cannot be started (no adb, a phone whose adb has no shell
// without a terminal) makes run() return nothing; it is tried again only
// kRetryAfter later, and the caller meanwhile runs one adb process per command.
//
// Not thread-safe: made, used and closed on one thread (the phone's worker),
// which owns its QProcess.
class ShellSession {
 public:
  static constexpr std::chrono::seconds kRetryAfter{5};
  // How long one command may take before the session counts as stuck.
  static constexpr std::chrono::seconds kCommandTimeout{15};

  explicit ShellSession(QString serial);
  ~ShellSession();
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

  // Runs the words as one command line of the phone's shell (each word quoted
  // for it with shellQuoted) and returns what the command printed, standard
  // error included; nothing when the session could not run it.
  std::optional<QString> run(const QStringList& words);
  // Ends the shell ("exit", then the end of its input) and waits for adb.
  void close();

  // How many adb processes this session has started so far.
  int starts() const { return starts_; }

 private:
  bool start();
  void end();

  QString serial_;
  std::unique_ptr<QProcess> process_;
  QByteArray marker_;
  QByteArray pending_;  // output read past the last marker
  quint64 commands_ = 0;
  int starts_ = 0;
  std::optional<std::chrono::steady_clock::time_point> retryAt_;
};

// The line written for one command: the quoted words, standard error joined to
// standard output, then the echo of `marker`.
QByteArray shellCommandLine(const QStringList& words, const QByteArray& marker);

}  // namespace android
