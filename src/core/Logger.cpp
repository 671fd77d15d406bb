#include "core/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

#include "core/Console.h"
#include "core/UserData.h"
#include "core/Platform.h"

namespace {
QString dayOf(const QDateTime& moment) {
  return moment.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}
}  // namespace

namespace {
std::atomic<bool> sharedCreated{false};
}  // namespace

QDateTime Logger::systemClock() {
  return QDateTime::currentDateTime();
}

bool Logger::isCreated() {
  return sharedCreated.load();
}

Logger& Logger::shared() {
  // Never destroyed (threads may log while the process exits); the program
  // flushes it when its event loop ends.
  static Logger* const instance = [] {
    auto* logger = new Logger(QDir(userdata::dataFolder()).filePath("log"));
    sharedCreated = true;
    return logger;
  }();
  return *instance;
}

Logger::Logger(QString folder, Clock clock, qint64 dayLimit)
    : folder_(std::move(folder)), clock_(std::move(clock)), dayLimit_(dayLimit), queue_("trovela.logqueue") {
  setupLogFileForToday();
}

Logger::~Logger() {
  queue_.sync([this] { file_.reset(); });
}

void Logger::setupLogFileForToday() {
  queue_.async([this] { openToday(clock_()); });
}

void Logger::openToday(const QDateTime& now) {
  file_.reset();
  written_ = 0;
  cut_ = false;
  currentDay_ = dayOf(now);
  if (!QFileInfo::exists(folder_)) QDir().mkpath(folder_);
  currentLogFilePath_ = QDir(folder_).filePath(currentDay_ + ".txt");
  auto file = std::make_unique<QFile>(currentLogFilePath_);
  // Append keeps the earlier entries of the same day (a second start that day).
  if (file->open(QIODevice::WriteOnly | QIODevice::Append)) {
    written_ = file->size();
    // A file already at the limit was cut by an earlier start of the same day.
    cut_ = written_ >= dayLimit_;
    file_ = std::move(file);
  } else {
    consoleLog(QStringLiteral("Failed to open log file at path: %1").arg(currentLogFilePath_));
  }
}

void Logger::log(const QString& message) {
  queue_.async([this, message] {
    const QDateTime now = clock_();
    // The day has changed since the file was opened: close it, open today's.
    // A file that could not be opened is retried here too, once the day changes.
    if (dayOf(now) != currentDay_) openToday(now);
    if (!file_) {
      consoleLog(QStringLiteral("Log file handle is nil, cannot write log: %1").arg(message));
      return;
    }
    if (cut_) return;
    const QString moment =
        now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000: ");
    QByteArray entry = (moment + message + '\n').toUtf8();
    if (written_ + entry.size() > dayLimit_) {
      cut_ = true;
      entry = (moment + QStringLiteral("The log reached its limit of %1 bytes for today; the rest of today's "
                                       "entries are cut.\n")
                            .arg(dayLimit_))
                  .toUtf8();
    }
    written_ += entry.size();
    file_->write(entry);
    file_->flush();
    platform::syncToDisk(file_->handle());
  });
}

void Logger::flush() {
  queue_.drain();
}

QString Logger::currentLogFilePath() {
  QString path;
  queue_.sync([&] { path = file_ ? currentLogFilePath_ : QString(); });
  return path;
}
