#pragma once
// Starts the HTTP stand-in (tests/peers/http/server.py) on a free loopback port
// for the life of the object, and reads what it received.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include "common/TestSupport.h"

class HttpPeer {
 public:
  static constexpr const char* kSigningKey = "0123456789abcdef";

  explicit HttpPeer(const QString& logFile) : log_(logFile) {
    // A fixture of an earlier test in this process may have used the same
    // file; what it received is not this peer's.
    QFile::remove(logFile);
    process_.setProgram("python3");
    process_.setArguments({sourcePath("tests/peers/http/server.py"), "--key", kSigningKey, "--log", logFile,
                           "--exit-with-stdin"});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (process_.waitForStarted(10000) && process_.waitForReadyRead(10000)) {
      const QByteArray line = process_.readLine().trimmed();
      if (line.startsWith("PORT ")) port_ = line.mid(5).toInt();
    }
  }
  ~HttpPeer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  bool ok() const { return port_ > 0; }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
  // Every request received so far, oldest first.
  QList<QJsonObject> requests() const {
    QList<QJsonObject> out;
    QFile f(log_);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
  }

 private:
  QString log_;
  QProcess process_;
  int port_ = 0;
};
