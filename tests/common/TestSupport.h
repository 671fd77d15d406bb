#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>

// Runs the main event loop until `done` is true or `timeout` passes; returns `done()`.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Collects what is written to the console log (Qt's message handler) while alive.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  QStringList lines() const;

 private:
  static void handler(QtMsgType, const QMessageLogContext&, const QString& message);
  QtMessageHandler previous_;
};

// Sets an environment variable for its lifetime and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool wasSet_;
  QByteArray previous_;
};

// The source tree (for fixtures), from TROVELA_SOURCE_DIR.
QString sourcePath(const QString& relative);

// The per-process scratch folder made by the test main (HOME, XDG folders live in it).
QString scratchDir();

// How many threads this process has now (from /proc/self/task).
int threadCount();

#include <ostream>
// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
