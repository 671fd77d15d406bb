#pragma once
// The service side of an iOS 17 phone on loopback (tests/peers/rsd/phone17.mjs):
// its RSD port and instruments service. Every call it got is one line of
// records(): "connect N", "channel N ...", "set N LAT LNG", "clear N", "disconnect N".

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include "common/TestSupport.h"

class Phone17 {
 public:
  explicit Phone17(const QStringList& options = {}) {
    process_.setProgram(QStringLiteral("node"));
    process_.setArguments(QStringList{sourcePath(QStringLiteral("tests/peers/rsd/phone17.mjs")),
                                      QStringLiteral("--exit-with-stdin")} +
                          options);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (process_.waitForStarted(10000) && waitFor([](const QStringList& r) { return !r.isEmpty(); })) {
      rsdPort = records().first().section(' ', 1, 1).toInt();
    }
  }
  ~Phone17() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) process_.kill(), process_.waitForFinished(3000);
  }
  Phone17(const Phone17&) = delete;
  Phone17& operator=(const Phone17&) = delete;

  QStringList records() {
    lines_ += QString::fromUtf8(process_.readAllStandardOutput());
    return lines_.split('\n', Qt::SkipEmptyParts);
  }
  QStringList recordsStartingWith(const QString& prefix) {
    return records().filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)));
  }
  bool waitFor(const std::function<bool(const QStringList&)>& done, int ms = 15000) {
    return processEventsUntil(
        [&] {
          process_.waitForReadyRead(20);
          return done(records());
        },
        std::chrono::milliseconds(ms));
  }
  int rsdPort = 0;

 private:
  QProcess process_;
  QString lines_;
};
