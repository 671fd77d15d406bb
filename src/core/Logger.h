#pragma once
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

#include "core/Console.h"
#include "core/SerialQueue.h"

class QFile;

// The program's two logs, both reached through this header: the console log
// with its categories per module (core/Console.h: consoleLog, qCDebug(lcMap)…)
// and the application log below.
//
// The application log: one UTF-8 file per local day ("yyyy-MM-dd.txt") in the
// "log" folder of the data folder, entries "<UTC moment>: <message>\n" with the
// moment written "yyyy-MM-dd HH:mm:ss +0000". Only ever appended to.
//
// All file work (opening, the day check, reopening, writing, flushing) runs on
// one private serial queue, so entries from any thread keep the order in which
// log() queued them and a day change can never race a write.
//
// A day's file grows to at most about kDayLimit bytes: the entry that would
// pass the limit is replaced by one line saying that the rest of the day is
// cut, and later entries of that day are dropped (a new day starts afresh).
class Logger {
 public:
  using Clock = std::function<QDateTime()>;
  static constexpr qint64 kDayLimit = 20 * 1024 * 1024;

  // The machine's local time. (Not &QDateTime::currentDateTime: since Qt 6.5
  // that name has a second overload, which takes a time zone.)
  static QDateTime systemClock();

  static Logger& shared();
  // True once shared() has been called (so quitting does not create a log just to flush it).
  static bool isCreated();

  // folder: where the day files go; clock: the current moment (tests pass their
  // own); dayLimit: the most bytes a day's file gets.
  explicit Logger(QString folder, Clock clock = systemClock, qint64 dayLimit = kDayLimit);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Queues one entry and returns at once.
  void log(const QString& message);
  // Opens today's file (creating folder and file when missing); queued too.
  void setupLogFileForToday();
  // Waits until every entry queued so far is on disk.
  void flush();
  // Path of the file that is open now (empty when none could be opened).
  QString currentLogFilePath();
  const QString& folder() const { return folder_; }

 private:
  void openToday(const QDateTime& now);  // on the queue

  const QString folder_;
  const Clock clock_;
  const qint64 dayLimit_;
  // Owned by the queue's thread.
  std::unique_ptr<QFile> file_;
  QString currentLogFilePath_;
  QString currentDay_;
  qint64 written_ = 0;  // bytes in today's file
  bool cut_ = false;    // today's limit was reached
  SerialQueue queue_;   // last: destroyed (drained and joined) first
};
