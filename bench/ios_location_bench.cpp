// Cost of one simulated-location update against the virtual iPhone: our
// simulate_location_set (one full connection per call, as the movement timers
// use it) next to one run of the stock idevicesetlocation command.
//   ios_location_bench [calls]     (default 60 calls each)
// Prints the median, the 10th and the 90th percentile per call in milliseconds.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "BenchSupport.h"
#include "ios/SimulateLocation.h"

namespace {

struct Figures {
  double p10, median, p90;
};

// Times each call on the steady clock, failed calls included, and counts every false return in
// *failures. It then sorts the times and indexes by q × (size − 1), truncated: with 60 calls, p10
// is element 5, the median element 29 and p90 element 53.
Figures measure(int calls, const std::function<bool()>& call, int* failures) {
  std::vector<double> ms;
  for (int i = 0; i < calls; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!call()) ++*failures;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
  return {at(0.1), at(0.5), at(0.9)};
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  // Any count below 5, including text that atoi reads as 0, becomes 5, so measure never indexes an
  // empty vector.
  const int calls = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  QTemporaryDir dir;
  const QString udid = QStringLiteral("00008101-00000000000000BE");

  QProcess phone;
  // Ends with status 1 when the virtual iPhone cannot be started, and nothing is measured.
  if (!bench::startVirtualIphone(phone, QStringLiteral(VIRTUAL_IPHONE), dir, udid)) return 1;
  // Kept outside the lambda so that the pointer from constData stays valid for every call.
  const QByteArray udidBytes = udid.toUtf8();

  int ourFailures = 0;
  Figures ours = measure(
      calls,
      [&] {
        return simulate_location_set("22.55329", "113.88308", udidBytes.constData(), kLookupUsbmux).ok();
      },
      &ourFailures);
  std::printf("simulate_location_set   calls %d  median %.2f ms  p10 %.2f ms  p90 %.2f ms  failures %d\n",
              calls, ours.median, ours.p10, ours.p90, ourFailures);

  const QString tool = QStandardPaths::findExecutable(QStringLiteral("idevicesetlocation"));
  // When the tool is not on the PATH, only our own figures are printed and the exit status stays
  // 0.
  if (tool.isEmpty()) {
    std::printf("idevicesetlocation      not installed (package libimobiledevice-utils): skipped\n");
  } else {
    int toolFailures = 0;
    Figures stock = measure(
        calls,
        [&] {
          QProcess run;
          run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
          run.start(tool, {QStringLiteral("-u"), udid, QStringLiteral("--"), QStringLiteral("22.55329"),
                           QStringLiteral("113.88308")});
          // A run succeeds only if it ends within 30 seconds with exit code 0. A timeout counts as
          // a failure, and its 30 seconds still enter the figures.
          return run.waitForFinished(30000) && run.exitCode() == 0;
        },
        &toolFailures);
    std::printf("idevicesetlocation      calls %d  median %.2f ms  p10 %.2f ms  p90 %.2f ms  failures %d\n",
                calls, stock.median, stock.p10, stock.p90, toolFailures);
  }
  // Kills the virtual iPhone and then waits, so it is gone before main returns.
  phone.kill();
  phone.waitForFinished();
  return 0;
}
