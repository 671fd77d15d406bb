#include "app/TrackPlay.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <memory>

#include "core/FailureRun.h"
#include "core/Format.h"
#include "core/MapPoint.h"
#include "core/Platform.h"
#include "movement/Gpx.h"
#include "movement/LocationDispatch.h"
#include "movement/MapHelper.h"
#include "movement/RoutePlayer.h"

namespace {

void printLine(std::FILE* stream, const QString& text) {
  std::fputs(text.toUtf8().constData(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// The map screen's walking speed, and the stepper's and slider's far ends.
constexpr double kWalkingSpeed = 1.38;
constexpr double kMaxSpeed = 1000.0;
constexpr int kMaxLaps = 9999;

}  // namespace

std::optional<PlayOptions> parsePlayArguments(const QStringList& args, QString* why) {
  PlayOptions options;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--speed")) {
      bool ok = false;
      const double speed = args.value(++i).toDouble(&ok);
      if (!ok || !std::isfinite(speed) || speed <= 0 || speed > kMaxSpeed) {
        *why = QStringLiteral("--speed needs metres per second, more than 0 and at most %1").arg(kMaxSpeed);
        return std::nullopt;
      }
      options.speed = speed;
    } else if (a == QLatin1String("--recorded-pace")) {
      options.recordedPace = true;
    } else if (a == QLatin1String("--laps")) {
      bool ok = false;
      const int laps = args.value(++i).toInt(&ok);
      if (!ok || laps < 1 || laps > kMaxLaps) {
        *why = QStringLiteral("--laps needs a whole number from 1 to %1").arg(kMaxLaps);
        return std::nullopt;
      }
      options.laps = laps;
    } else if (a == QLatin1String("--all")) {
      options.all = true;
    } else if (a.startsWith(QLatin1String("--"))) {
      *why = QStringLiteral("unexpected argument %1").arg(a);
      return std::nullopt;
    } else {
      // Every word but the last is a phone; the last is the file.
      if (!options.file.isEmpty()) options.ids.append(options.file);
      options.file = a;
    }
  }
  if (options.file.isEmpty()) {
    *why = QStringLiteral("play needs a GPX file");
    return std::nullopt;
  }
  if (options.ids.isEmpty() != options.all) {
    *why = options.all ? QStringLiteral("--all and phone ids exclude each other")
                       : QStringLiteral("play needs the ids of the phones, or --all");
    return std::nullopt;
  }
  if (options.speed && options.recordedPace) {
    *why = QStringLiteral("--speed and --recorded-pace exclude each other");
    return std::nullopt;
  }
  return options;
}

int phonesStatus(int phones, int phonesOk) {
  if (phones == 0 || phonesOk == 0) return kNoPhoneOk;
  return phonesOk == phones ? kAllPhonesOk : kSomePhonesFailed;
}

namespace {
// How one phone of the run is doing: a failure is told once per run of them.
struct PhoneRun {
  QString id;
  LocationDispatch* dispatch = nullptr;
  FailureRun failures;
};
}  // namespace

int playTrack(const std::vector<PlayTarget>& targets, const PlayOptions& options) {
  const QString shownName = QFileInfo(options.file).fileName();
  const gpx::ReadResult read = gpx::readFile(options.file);
  if (!read.ok()) {
    printLine(stderr, read.failure().detail);
    return 1;
  }
  // The first track, route or list of waypoints of the file.
  const gpx::Track& track = read->front();
  const Path path = gpx::pathOf(track);
  std::optional<gpx::RecordedPace> pace;
  if (options.recordedPace) {
    pace = gpx::RecordedPace::of(track, path);
    if (!pace) {
      printLine(stderr,
                QStringLiteral("%1: the track has no time on every point (or its times go back), so it "
                               "has no recorded pace; give --speed instead")
                    .arg(options.file));
      return 1;
    }
  }
  const double speed = options.speed.value_or(kWalkingSpeed);
  double length = 0;
  for (const LineModel& line : path) length += line.distance;
  const QString name = track.name.isEmpty() ? shownName : track.name;
  printLine(stdout, cformat("Playing %s: %zu points, %.0f m, %d lap(s), ", name.toUtf8().constData(),
                            track.points.size(), length, options.laps) +
                        (pace ? cformat("at the recorded pace (%.0f s a lap)", pace->duration())
                              : cformat("at %.2f m/s", speed)) +
                        QStringLiteral(". Ctrl+C stops."));

  bool stopped = false;
  QEventLoop loop;
  platform::quitOnTerminationSignals([&] {
    stopped = true;
    loop.quit();
  });

  int sent = 0;
  QString lastText;
  // Each phone has its own dispatch, worker and connection: a slow or lost
  // phone never holds the others up, and this thread never waits for one.
  std::vector<std::unique_ptr<PhoneRun>> phones;
  for (const PlayTarget& target : targets) {
    auto phone = std::make_unique<PhoneRun>();
    phone->id = target.id;
    phone->dispatch = target.dispatch;
    PhoneRun* run = phone.get();
    // A phone that refused a position it was handed: told once per run.
    run->dispatch->setFailureHandler([run](const QString& why) {
      printLine(stderr, QStringLiteral("%1: not sent: %2").arg(run->id, why));
    });
    phones.push_back(std::move(phone));
  }
  // The march is the map screen's: RoutePlayer, one position a second, lap
  // after lap. Every lap starts at the track's first point, sent at once.
  RoutePlayer player;
  player.setLaps(options.laps);
  auto send = [&](double lat, double lng, double covered) {
    const MapPoint point = MapPoint::computed(lat, lng);
    bool handedOver = false;
    for (const auto& phone : phones) {
      const Result<void> result = phone->dispatch->setLocation(point);
      if (result) {
        handedOver = true;
        phone->failures.succeeded();
      } else if (phone->failures.failed()) {
        printLine(stderr, QStringLiteral("%1: not sent: %2").arg(phone->id, result.failure().detail));
      }
    }
    if (!handedOver) return;
    ++sent;
    lastText = point.storedText();
    printLine(
        stdout,
        cformat("lap %d/%d  %.0f/%.0f m  ", player.currentLap(), options.laps, covered, length) + lastText);
  };

  int second = 0;  // in the lap
  if (pace) {
    player.setStep([&](double covered) { return pace->stepAt(++second, covered); });
  } else {
    player.setSpeed(speed);
  }
  const GeoPoint start =
      path.empty() ? GeoPoint{track.points[0].lat, track.points[0].lng} : *path.front().from;
  QObject::connect(&player, &RoutePlayer::position, [&](double lat, double lng, double covered) {
    send(lat, lng, covered < 0 ? length : covered);
  });
  QObject::connect(&player, &RoutePlayer::lapStarted, [&] {
    second = 0;
    send(start.lat, start.lng, 0);
  });
  bool finished = false;
  QObject::connect(&player, &RoutePlayer::finished, [&] {
    finished = true;
    loop.quit();
  });
  send(start.lat, start.lng, 0);
  player.play(path);
  loop.exec();
  player.pause();

  // The phones' workers may still hold the last position: let it go out.
  int phonesOk = 0;
  QStringList failed;
  for (const auto& phone : phones) {
    if (phone->dispatch->finish(std::chrono::seconds(30)))
      ++phonesOk;
    else
      failed.append(phone->id);
  }
  // Refusals the workers reported meanwhile reach the handlers above; none
  // is told once this run is over (the dispatches outlive it).
  QCoreApplication::processEvents();
  for (const auto& phone : phones) phone->dispatch->setFailureHandler({});
  if (stopped)
    printLine(stdout,
              QStringLiteral("Stopped after %1 position(s)").arg(sent) +
                  (lastText.isEmpty() ? QString()
                                      : (phones.size() == 1 ? QStringLiteral("; the phone stays at ")
                                                            : QStringLiteral("; the phones stay at ")) +
                                            lastText) +
                  QLatin1Char('.'));
  else if (finished)
    printLine(stdout, QStringLiteral("Done: %1 position(s) sent.").arg(sent));
  if (!failed.isEmpty() && phones.size() > 1)
    printLine(stderr, QStringLiteral("Did not take the last position: %1 (%2 of %3 phones did).")
                          .arg(failed.join(QStringLiteral(", ")))
                          .arg(phonesOk)
                          .arg(phones.size()));
  if (stopped) return kStopped;
  if (sent == 0) return kNoPhoneOk;
  return phonesStatus(static_cast<int>(phones.size()), phonesOk);
}
