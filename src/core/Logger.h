#pragma once
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

#include "core/SerialQueue.h"

class QFile;

// The application log: one UTF-8 file per local day ("yyyy-MM-dd.txt") in the
// "log" folder of the data folder, entries "<UTC moment>: <message>\n" with the
// moment written "yyyy-MM-dd HH:mm:ss +0000". Only ever appended to.
//
// All file work (opening, the day check, reopening, writing, flushing) runs on
// one private serial queue, so entries from any thread keep the order in which
// log() queued them and a day change can never race a write.
class Logger {
 public:
  using Clock = std::function<QDateTime()>;

  static Logger& shared();
  // True once shared() has been called (so quitting does not create a log just to flush it).
  static bool isCreated();

  // folder: where the day files go; clock: the current moment (tests pass their own).
  explicit Logger(QString folder, Clock clock = &QDateTime::currentDateTime);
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
  // Owned by the queue's thread.
  std::unique_ptr<QFile> file_;
  QString currentLogFilePath_;
  QString currentDay_;
  SerialQueue queue_;  // last: destroyed (drained and joined) first
};
