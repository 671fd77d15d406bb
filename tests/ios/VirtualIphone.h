#pragma once
// Starts our virtual iPhone on a private usbmuxd socket and points the real
// libimobiledevice of this process (and of its children) at it.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/TestSupport.h"

class VirtualIphone {
 public:
  VirtualIphone() {
    socketPath_ = scratchDir() + QStringLiteral("/usbmuxd.sock");
    logPath_ = scratchDir() + QStringLiteral("/virtual-iphone.log");
    QFile::remove(logPath_);
    process_.setProgram(QStringLiteral(VIRTUAL_IPHONE));
    process_.setArguments({QStringLiteral("--socket"), QStringLiteral("UNIX:") + socketPath_,
                           QStringLiteral("--log"), logPath_});
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    started_ = process_.waitForStarted(10000) && readAnswer().startsWith(QLatin1String("ready"));
    qputenv("USBMUXD_SOCKET_ADDRESS", (QStringLiteral("UNIX:") + socketPath_).toUtf8());
  }
  ~VirtualIphone() { stop(); }

  bool started() const { return started_; }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }

  // Sends one command line; returns the answer ("ok" or "error ...").
  QString command(const QString& line) {
    process_.write((line + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(5000);
    return readAnswer();
  }
  void must(const QString& line) { ASSERT_EQ(command(line), QStringLiteral("ok")) << line.toStdString(); }

  QStringList log() const {
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  QStringList logStartingWith(const QString& prefix) const {
    return log().filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)));
  }
  // The location service has no answer: its bytes are logged only once the
  // client has hung up, which may be a moment after the client's call returned.
  QStringList waitForLines(const QString& prefix, int count) const {
    QStringList lines;
    processEventsUntil([&] {
      lines = logStartingWith(prefix);
      return lines.size() >= count;
    });
    return lines;
  }
  void clearLog() { QFile(logPath_).resize(0); }

  // A loopback address of this test process alone (network devices are reached
  // directly on port 62078, so parallel tests must not share one).
  static QString networkAddress() {
    const unsigned pid = static_cast<unsigned>(::getpid());
    return QStringLiteral("127.%1.%2.%3")
        .arg(1 + pid % 250)
        .arg(1 + (pid / 250) % 250)
        .arg(2 + (pid / 62500) % 250);
  }

 private:
  QString readAnswer() {
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(10000)) return QStringLiteral("error no answer");
    }
    return QString::fromUtf8(process_.readLine()).trimmed();
  }

  QProcess process_;
  QString socketPath_;
  QString logPath_;
  bool started_ = false;
};

// Collects what this process writes to its standard error stream while alive.
class StderrCapture {
 public:
  StderrCapture() {
    path_ = scratchDir() + QStringLiteral("/stderr-capture.txt");
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(path_.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  QString text() {
    restore();
    QFile file(path_);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  QString path_;
  int saved_ = -1;
};
