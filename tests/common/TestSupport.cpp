/*
 * Shared test helpers: a poll loop that pumps Qt events until a condition holds or a deadline
 * passes, a capture of Qt log messages into a mutex-guarded list installed and removed as a scope,
 * an environment variable set for a scope and then restored, paths taken from environment
 * variables, and a count of this process's threads.
 */
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace {
std::mutex captureMutex;
// Null when no capture is live; the handler then drops messages.
QStringList* captured = nullptr;
}  // namespace

bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  while (!done()) {
    // Checks once more, so a condition met during the last pump still counts.
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

ConsoleCapture::ConsoleCapture() {
  std::lock_guard lock(captureMutex);
  captured = new QStringList;
  // Kept so the destructor can put the earlier handler back.
  previous_ = qInstallMessageHandler(&ConsoleCapture::handler);
}

ConsoleCapture::~ConsoleCapture() {
  qInstallMessageHandler(previous_);
  std::lock_guard lock(captureMutex);
  delete captured;
  captured = nullptr;
}

QStringList ConsoleCapture::lines() const {
  std::lock_guard lock(captureMutex);
  return captured ? *captured : QStringList();
}

void ConsoleCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message) {
  std::lock_guard lock(captureMutex);
  if (captured) captured->append(message);
}

QString sourcePath(const QString& relative) {
  return QDir(qEnvironmentVariable("TROVELA_SOURCE_DIR")).filePath(relative);
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name)) {
  qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
  if (wasSet_)
    qputenv(name_, previous_);
  else
    qunsetenv(name_);
}

QString scratchDir() {
  return qEnvironmentVariable("TROVELA_TEST_SCRATCH");
}

int threadCount() {
  // Each entry under /proc/self/task is one thread of this process.
  return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}
