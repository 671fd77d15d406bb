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
  std::printf("%-*s n %3zu  median %8.1f ms  min %8.1f ms  max %8.1f ms\n", width, what, ms.size(), ms[ms.size() / 2],
              ms.front(), ms.back());
}

}  // namespace bench
