// iPhones on iOS 17.4+ through the tunnel: the userspace tunnel (as the user)
// against the kernel's TUN device (as root, in a network namespace of its own),
// both with the build's real tool against the virtual iPhone's tunnel service,
// behind which the stand-in of the phone's services answers.
//   - ready: from the developer-mode query's start until the tunnel prints its
//     "--rsd" line (what the program waits for between choosing the phone and
//     showing the map), a new tunnel each round;
//   - per position: one location process over the tunnel; each position is one
//     line on its standard input, timed from the write until the phone has it.
//   tunnel_bench [positions] [rounds]    (default 200 and 5)
// The kernel path needs root and `ip netns`; without them it says why and is skipped.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

#include <unistd.h>

#include "BenchSupport.h"

namespace {

const QString kUdid = QStringLiteral("00008110-00000000000BE17C");

// How a tool run is started: as it is, or inside a network namespace.
struct Where {
  QStringList prefix;  // e.g. {"ip", "netns", "exec", NAME}
  QStringList extra;   // tunnel arguments, e.g. {"--kernel"}
};

void start(QProcess& run, const Where& where, const QStringList& arguments) {
  run.setProcessChannelMode(QProcess::SeparateChannels);
  const QString tool = QStringLiteral(TOOL);
  if (where.prefix.isEmpty())
    run.start(tool, arguments);
  else
    run.start(where.prefix.first(), where.prefix.mid(1) + QStringList{tool} + arguments);
}

void end(QProcess& run) {
  if (run.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(run.processId()), SIGINT);
  if (!run.waitForFinished(10000)) run.kill(), run.waitForFinished(3000);
}

// The tunnel's line, once it came (the run goes on).
std::optional<QString> tunnelLine(QProcess& run, int ms = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    while (run.canReadLine()) {
      const QString line = QString::fromUtf8(run.readLine()).trimmed();
      if (line.startsWith(QLatin1String("--rsd "))) return line;
    }
    if (run.state() == QProcess::NotRunning) break;
    run.waitForReadyRead(100);
  }
  std::fprintf(stderr, "no tunnel: %s\n", run.readAllStandardError().constData());
  return std::nullopt;
}

// Developer-mode query, then the tunnel: milliseconds until its line, and the running tunnel.
std::optional<double> openTunnel(QProcess& tunnel, const Where& where, QString* line) {
  QElapsedTimer clock;
  clock.start();
  QProcess query;
  start(query, where,
        {QStringLiteral("amfi"), QStringLiteral("developer-mode-status"), QStringLiteral("--udid"), kUdid});
  if (!query.waitForFinished(30000) || !query.readAllStandardOutput().startsWith("true")) {
    std::fprintf(stderr, "the developer-mode query failed: %s\n", query.readAllStandardError().constData());
    return std::nullopt;
  }
  start(
      tunnel, where,
      QStringList{QStringLiteral("remote"), QStringLiteral("start-tunnel"), QStringLiteral("--udid"), kUdid} +
          where.extra);
  const auto found = tunnelLine(tunnel);
  if (!found) return std::nullopt;
  *line = *found;
  return clock.nsecsElapsed() / 1e6;
}

QString position(int i) {
  return QString::number(48.0 + i * 0.00001, 'f', 5) + QLatin1Char(' ') +
         QString::number(2.0 + i * 0.00001, 'f', 5);
}

void measure(const char* name, const Where& where, bench::PhoneServices& phone, int positions, int rounds) {
  std::vector<double> ready;
  QString line;
  QProcess tunnel;
  for (int round = 0; round < rounds; ++round) {
    end(tunnel);
    const auto ms = openTunnel(tunnel, where, &line);
    if (!ms) {
      std::printf("%s: the tunnel did not come up\n", name);
      end(tunnel);
      return;
    }
    ready.push_back(*ms);
  }
  bench::report((QByteArray(name) + ": choosing the phone to tunnel ready").constData(), ready, 56);

  QProcess location;
  QStringList arguments{QStringLiteral("developer"), QStringLiteral("dvt"),
                        QStringLiteral("simulate-location"), QStringLiteral("set")};
  arguments << line.split(QLatin1Char(' ')) << QStringLiteral("--") << position(0).split(QLatin1Char(' '));
  location.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  start(location, where, arguments);
  if (!phone.waitForSets(phone.sets + 1, 30000)) {
    std::printf("%s: the first position did not arrive\n", name);
    end(location);
    end(tunnel);
    return;
  }
  std::vector<double> each;
  QElapsedTimer clock;
  for (int i = 1; i <= positions; ++i) {
    clock.start();
    location.write((position(i) + QLatin1Char('\n')).toUtf8());
    location.waitForBytesWritten(5000);
    if (!phone.waitForSets(phone.sets + 1)) break;
    each.push_back(clock.nsecsElapsed() / 1e6);
  }
  end(location);
  end(tunnel);
  if (each.empty()) {
    std::printf("%s: no position arrived\n", name);
    return;
  }
  bench::report((QByteArray(name) + ": one position, kept session").constData(), each, 56);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const int positions = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  bench::PhoneServices phone(QStringLiteral(SOURCE_DIR "/tests/peers/rsd/phone17.mjs"));
  QTemporaryDir dir;
  QProcess iphone;
  iphone.setProcessChannelMode(QProcess::SeparateChannels);
  if (phone.rsdPort <= 0 || !bench::startVirtualIphone(iphone, QStringLiteral(VIRTUAL_IPHONE), dir, kUdid)) {
    std::fprintf(stderr, "the stand-ins did not start\n");
    return 1;
  }
  for (const QString& command :
       {QStringLiteral("set %1 ProductVersion 17.5").arg(kUdid),
        QStringLiteral("tunnel %1 %2 %3").arg(kUdid).arg(phone.rsdPort).arg(phone.instrumentsPort)}) {
    iphone.write((command + QLatin1Char('\n')).toUtf8());
    if (bench::answer(iphone) != QLatin1String("ok")) return 1;
  }

  measure("userspace", {}, phone, positions, rounds);

  if (::geteuid() != 0) {
    std::printf("kernel: not measured (it needs root for its TUN device)\n");
    return 0;
  }
  const QString space = QStringLiteral("trovela-bench-%1").arg(::getpid());
  if (QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), space}) != 0) {
    std::printf("kernel: not measured (no network namespace: ip netns add failed)\n");
    return 0;
  }
  QProcess::execute(QStringLiteral("ip"),
                    {QStringLiteral("-n"), space, QStringLiteral("link"), QStringLiteral("set"),
                     QStringLiteral("lo"), QStringLiteral("up")});
  // Through sudo, as the program starts it (the tool then goes on as the user who ran sudo, root here).
  measure("kernel",
          {{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), space,
            QStringLiteral("sudo"), QStringLiteral("--preserve-env=USBMUXD_SOCKET_ADDRESS")},
           {QStringLiteral("--kernel")}},
          phone, positions, rounds);
  QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), space});
  iphone.kill();
  iphone.waitForFinished(3000);
  return 0;
}
