/*
 * Keeps one terminal-less adb shell per phone and runs each command as a line on its input, ending
 * it with an echo of a per-session random marker plus a command number. run() reads merged output
 * until that marker's line and keeps any bytes after it in pending_ for the next command. A
 * session that has died is restarted and the command sent once more, and a failure blocks retries
 * for kRetryAfter. start() and end() pair up: end() kills adb and logs any leftover output.
 */
#include "android/ShellSession.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "android/AdbProgram.h"
#include "android/Task.h"
#include "core/Logger.h"
#include "core/Process.h"

namespace android {

namespace {
// Nothing a command prints by chance; letters and digits only, so the phone's
// shell leaves it alone.
QByteArray sessionMarker() {
  quint32 words[4];
  // 128 random bits, each 32-bit word as exactly 8 hex digits, so the marker is always the prefix
  // plus 32 hex characters.
  QRandomGenerator::system()->fillRange(words);
  QByteArray marker = "trovela-done-";
  for (quint32 w : words) marker += QByteArray::number(w, 16).rightJustified(8, '0');
  return marker;
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Clamped at zero: a negative wait in waitForReadyRead would mean waiting forever once the
  // deadline has passed.
  return static_cast<int>(std::max<qint64>(0, left.count()));
}
}  // namespace

QByteArray shellCommandLine(const QStringList& words, const QByteArray& marker) {
  QStringList quoted;
  for (const QString& word : words) quoted << shellQuoted(word);
  // For example, {"am", "a b"} with marker M gives "am 'a b' 2>&1; echo M" and a newline.
  return quoted.join(QLatin1Char(' ')).toUtf8() + " 2>&1; echo " + marker + '\n';
}

ShellSession::ShellSession(QString serial) : serial_(std::move(serial)) {}

ShellSession::~ShellSession() {
  close();
}

bool ShellSession::start() {
  const QString adbPath = adb::program();
  if (adbPath.isEmpty()) {
    adb::reportAvailability(adb::Availability::NotInstalled, {});
    return false;
  }
  auto process = std::make_unique<QProcess>();
  process->setProgram(adbPath);
  process->setArguments({QStringLiteral("-s"), serial_, QStringLiteral("shell"), QStringLiteral("-T")});
  // adb's own complaints (no such phone, no shell without a terminal) come in
  // the same stream as the commands' output.
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->start(QIODevice::ReadWrite);
  // Counted before the start is known to work, so failed attempts count too.
  ++starts_;
  if (!process->waitForStarted(-1)) {
    // A path that no longer exists means adb was removed after it was found.
    const bool missing = !QFileInfo(adbPath).exists();
    adb::reportAvailability(missing ? adb::Availability::NotInstalled : adb::Availability::CannotStart,
                            adbPath + QStringLiteral(": ") + process->errorString());
    return false;
  }
  adb::reportAvailability(adb::Availability::Ready, adbPath);
  process_ = std::move(process);
  // A new marker per session, so nothing echoed by an earlier session can match.
  marker_ = sessionMarker();
  pending_.clear();
  return true;
}

void ShellSession::end() {
  if (!process_) return;
  if (process_->state() != QProcess::NotRunning) {
    process_->kill();
    process_->waitForFinished(-1);
  }
  const QByteArray said = (pending_ + process_->readAll()).trimmed();
  if (!said.isEmpty())
    Logger::shared().log(
        QStringLiteral("The adb shell of %1 ended: %2").arg(serial_, decodeUtf8Strict(said.left(400))));
  process_.reset();
  pending_.clear();
}

std::optional<QString> ShellSession::run(const QStringList& words) {
  // Within the wait after a failure, nothing is tried, and the caller uses a separate adb process.
  if (retryAt_ && std::chrono::steady_clock::now() < *retryAt_) return std::nullopt;
  retryAt_.reset();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool fresh = !process_ || process_->state() != QProcess::Running;
    if (fresh) {
      end();
      if (!start()) break;
    }
    // The number differs for each command, so a marker line that a timed-out command prints late
    // is never taken for this command's end.
    const QByteArray marker = marker_ + '-' + QByteArray::number(++commands_);
    const QByteArray endLine = marker + '\n';
    const auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
    process_->write(shellCommandLine(words, marker));
    // Output read past the previous marker belongs before this command's marker.
    QByteArray output = std::exchange(pending_, {});
    for (;;) {
      output += process_->readAll();
      const qsizetype at = output.indexOf(endLine);
      if (at >= 0) {
        pending_ = output.mid(at + endLine.size());
        return decodeUtf8Strict(output.left(at));
      }
      // A shell that ended or says nothing for this long is given up.
      if (process_->state() != QProcess::Running || !process_->waitForReadyRead(remainingMs(deadline))) break;
    }
    // Only the last 4096 bytes are kept, for end() to log.
    pending_ = output.right(4096);
    end();
    // Only a session that was already running gets the second attempt, so the loop runs at most
    // twice.
    if (fresh) break;  // a new session that cannot answer: no second try now
  }
  end();
  retryAt_ = std::chrono::steady_clock::now() + kRetryAfter;
  return std::nullopt;
}

void ShellSession::close() {
  if (!process_) return;
  if (process_->state() == QProcess::Running) {
    process_->write("exit\n");
    process_->closeWriteChannel();
    process_->waitForBytesWritten(1000);
    if (!process_->waitForFinished(2000)) process_->kill();
  }
  end();
}

}  // namespace android
