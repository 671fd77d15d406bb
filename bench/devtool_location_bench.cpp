// Cost of one position for an iPhone on iOS 17+: the device-services tool
// (the build's devtool/trovela-devtool) against the stand-in of the phone's RSD and
// instruments services (tests/peers/rsd/phone17.mjs).
//   - kept session: one location process; each position is one line on its
//     standard input, timed from the write until the phone has recorded the set;
//   - new session per position: one tool process per position, timed from its
//     start until the phone has the set, and until the process has ended.
//   devtool_location_bench [positions] [processes]    (default 200 and 20)
// Prints the median, the 10th and the 90th percentile in milliseconds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"

namespace {

struct Figures {
  double p10, median, p90;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
  return {at(0.1), at(0.5), at(0.9)};
}

void print(const char* what, int count, const std::vector<double>& ms, int failures) {
  if (ms.empty()) {
    std::printf("%-44s  none measured  failures %d\n", what, failures);
    return;
  }
  const Figures f = figures(ms);
  std::printf("%-44s  n %d  median %.3f ms  p10 %.3f ms  p90 %.3f ms  failures %d\n", what, count, f.median,
              f.p10, f.p90, failures);
  std::fflush(stdout);
}

QStringList locationArgs(int port, const QString& lat, const QString& lng) {
  return {QStringLiteral("developer"),
          QStringLiteral("dvt"),
          QStringLiteral("simulate-location"),
          QStringLiteral("set"),
          QStringLiteral("--rsd"),
          QStringLiteral("127.0.0.1"),
          QString::number(port),
          QStringLiteral("--"),
          lat,
          lng};
}

QString latitude(int i) {
  return QString::number(48.0 + i * 0.00001, 'f', 5);
}
QString longitude(int i) {
  return QString::number(2.0 + i * 0.00001, 'f', 5);
}

bool interruptAndWait(QProcess& tool) {
  ::kill(static_cast<pid_t>(tool.processId()), SIGINT);
  if (tool.waitForFinished(10000)) return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
  tool.kill();
  tool.waitForFinished(3000);
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const int positions = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const int processes = argc > 2 ? std::max(3, std::atoi(argv[2])) : 20;
  const QString tool = QStringLiteral(TOOL);

  bench::PhoneServices phone(QStringLiteral(SOURCE_DIR "/tests/peers/rsd/phone17.mjs"));
  if (phone.rsdPort <= 0) {
    std::fprintf(stderr, "the phone stand-in did not start (node %s)\n",
                 SOURCE_DIR "/tests/peers/rsd/phone17.mjs");
    return 1;
  }

  // Kept session: one process, one line per position.
  {
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(tool, locationArgs(phone.rsdPort, latitude(0), longitude(0)));
    if (!run.waitForStarted(10000) || !phone.waitForSets(phone.sets + 1, 20000)) {
      std::fprintf(stderr, "the tool did not set the first position\n");
      return 1;
    }
    std::vector<double> ms;
    int failures = 0;
    QElapsedTimer clock;
    for (int i = 1; i <= positions; ++i) {
      const QByteArray line = (latitude(i) + QLatin1Char(' ') + longitude(i) + QLatin1Char('\n')).toUtf8();
      clock.start();
      run.write(line);
      run.waitForBytesWritten(5000);
      if (!phone.waitForSets(phone.sets + 1)) {
        ++failures;
        break;
      }
      ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    if (!interruptAndWait(run)) ++failures;
    print("kept session, one line per position", positions, ms, failures);
  }

  // New session per position: a new tool process for every position.
  {
    std::vector<double> toSet, toEnd;
    int failures = 0;
    QElapsedTimer clock;
    for (int i = 0; i < processes; ++i) {
      QProcess run;
      run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      clock.start();
      run.start(tool, locationArgs(phone.rsdPort, latitude(i), longitude(i)));
      if (!run.waitForStarted(10000) || !phone.waitForSets(phone.sets + 1, 20000)) {
        ++failures;
        run.kill();
        run.waitForFinished(3000);
        continue;
      }
      toSet.push_back(clock.nsecsElapsed() / 1e6);
      if (!interruptAndWait(run)) ++failures;
      toEnd.push_back(clock.nsecsElapsed() / 1e6);
    }
    print("new session per position, until it is set", processes, toSet, failures);
    print("new session per position, until it has ended", processes, toEnd, failures);
  }
  return 0;
}
