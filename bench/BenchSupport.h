#pragma once
// What several benchmarks share: the virtual iPhone started and plugged in,
// and (for the page benchmarks) waiting for the web engine and printing figures.

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

// One line of the virtual iPhone's answers, or "no answer" after 10 s.
inline QString answer(QProcess& p) {
  while (!p.canReadLine())
    if (!p.waitForReadyRead(10000)) return QStringLiteral("no answer");
  return QString::fromUtf8(p.readLine()).trimmed();
}

// Starts the virtual iPhone at `program` on a socket in `dir`, with the phone
// `udid` plugged in over USB with its developer image mounted, and points
// libusbmuxd at it. False (and said) when it does not come up.
inline bool startVirtualIphone(QProcess& phone, const QString& program, const QTemporaryDir& dir,
                               const QString& udid) {
  const QString socket = QStringLiteral("UNIX:") + dir.filePath(QStringLiteral("usbmuxd.sock"));
  phone.start(program, {QStringLiteral("--socket"), socket, QStringLiteral("--log"),
                        dir.filePath(QStringLiteral("virtual-iphone.log"))});
  if (!answer(phone).startsWith(QLatin1String("ready"))) {
    std::fprintf(stderr, "the virtual iPhone did not start\n");
    return false;
  }
  for (const QString& cmd : {QStringLiteral("mounted %1 yes"), QStringLiteral("plug %1 usb")}) {
    phone.write((cmd.arg(udid) + QLatin1Char('\n')).toUtf8());
    if (answer(phone) != QLatin1String("ok")) return false;
  }
  qputenv("USBMUXD_SOCKET_ADDRESS", socket.toUtf8());
  return true;
}

// Median, least and most of some timings, on one line under `what`.
inline void report(const char* what, std::vector<double> ms, int width = 40) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-*s n %3zu  median %8.1f ms  min %8.1f ms  max %8.1f ms\n", width, what, ms.size(),
              ms[ms.size() / 2], ms.front(), ms.back());
}

// The stand-in of an iOS 17 phone's services (tests/peers/rsd/phone17.mjs): its
// ports, and the positions it has recorded.
class PhoneServices {
 public:
  explicit PhoneServices(const QString& script) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("node"), {script, QStringLiteral("--exit-with-stdin")});
    QString line;
    while (line.isEmpty() && nextLine(&line, 10000)) {
    }
    if (line.startsWith(QLatin1String("listening "))) {
      rsdPort = line.section(QLatin1Char(' '), 1, 1).toInt();
      instrumentsPort = line.section(QLatin1Char(' '), 2, 2).toInt();
    }
  }
  ~PhoneServices() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) process_.kill(), process_.waitForFinished(3000);
  }
  // Reads the phone's records until `sets` positions have arrived in all.
  bool waitForSets(int count, int ms = 10000) {
    QString line;
    while (sets < count) {
      if (!nextLine(&line, ms)) return false;
      if (line.startsWith(QLatin1String("set "))) ++sets;
    }
    return true;
  }
  int rsdPort = 0;
  int instrumentsPort = 0;
  int sets = 0;

 private:
  bool nextLine(QString* line, int ms) {
    while (!process_.canReadLine())
      if (!process_.waitForReadyRead(ms)) return false;
    *line = QString::fromUtf8(process_.readLine()).trimmed();
    return true;
  }
  QProcess process_;
};

}  // namespace bench
