// GPX on the map screen's march: importing a track as the way Track, and
// exporting routes.

#include <QFileInfo>
#include <QSaveFile>

#include "core/Format.h"
#include "core/Localizer.h"
#include "core/MBInfoModel.h"
#include "mapscreen/GpxControls.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"

// Reads and prepares the file here, keeping at most kDrawnPoints points for the page's outline,
// then takes the same steps as an import prepared elsewhere.
bool MarchController::importGpxFile(const QString& path) {
  return importGpxFile(path, gpx::prepareImport(path, kDrawnPoints));
}

bool MarchController::importGpxFile(const QString& path, gpx::Import prepared) {
  // A read that failed posts the failure's detail and returns before anything is cleared, so the
  // markers, ways and any earlier track stay as they were.
  if (!prepared.read.ok()) {
    // Nothing on the screen or in the stored lists has changed yet.
    postWarning(QStringLiteral("gpx_import_failed"), prepared.read.failure().detail);
    return false;
  }
  view_.places().clearAll();
  view_.runJS(QStringLiteral("clearAll()"));
  // ownName points into prepared, so the name is copied here, before the track is moved out of
  // prepared further down.
  const QString& ownName = prepared.track().name;
  // A track without a name of its own takes the file's name without its last suffix, e.g.
  // "ride.day1.gpx" gives "ride.day1".
  track_.name = ownName.isEmpty() ? QFileInfo(path).completeBaseName() : ownName;
  track_.lines = std::move(prepared.lines);
  track_.loopLines = std::move(prepared.loopLines);
  double metres = 0;
  // The line distances are metres: lines of 400, 350 and 250 m give km 1.0, and a last loop line
  // of 600 m gives loopKm 1.6. With no loop lines, loopKm stays 0.
  for (const LineModel& line : track_.lines) metres += line.distance;
  track_.km = metres / 1000;
  track_.loopKm = track_.loopLines.empty() ? 0 : track_.km + track_.loopLines.back().distance / 1000;
  track_.pace = std::move(prepared.pace);
  track_.track = std::move(prepared.read.value().front());
  // A new track always starts with the recorded pace switched off and its lap clock at zero. The
  // pace choice is offered only when the file gave a pace.
  useRecordedPace_ = false;
  trackSecond_ = 0;
  if (view_.gpxControls()) view_.gpxControls()->setPaceAvailable(track_.pace.has_value());

  QString shape;
  // The buffer is sized at about 22 characters per point, roughly one "lat,lng;" pair with six
  // decimals each.
  shape.reserve(static_cast<qsizetype>(prepared.drawn.size()) * 22);
  for (const GeoPoint& p : prepared.drawn) shape += cformat("%.6f,%.6f;", p.lat, p.lng);
  // Both the shape and the name are quoted for the page's string literals.
  view_.runJS(QStringLiteral("addTrack(\"%1\",\"%2\")").arg(jsQuoted(shape), jsQuoted(track_.name)));

  setSpeed();
  chooseWay(PlannedWays::Way::Track);
  // The road ways have no figures for a track: their buttons go until it does.
  view_.showRoadWays(false);
  QString detail = localized(QStringLiteral("fmt_gpx_imported"));
  detail.replace(QStringLiteral("{name}"), track_.name)
      .replace(QStringLiteral("{points}"),
               MapView::languageNumber(static_cast<double>(track_.track.points.size()), 0))
      .replace(QStringLiteral("{km}"), MapView::languageNumber(track_.km, 2));
  postSuccess(QStringLiteral("gpx_imported"), detail);
  return true;
}

void MarchController::forgetTrack() {
  if (!hasTrack()) return;
  track_ = ImportedTrack{};
  useRecordedPace_ = false;
  if (view_.gpxControls()) view_.gpxControls()->setPaceAvailable(false);
  view_.showRoadWays(true);
  view_.runJS(QStringLiteral("clearTrack()"));
}

// With the recorded pace, trackSecond_ is advanced before it is used, so the first tick after an
// import asks for second 1. Otherwise the step is the slider's speed.
double MarchController::marchStep() {
  if (pacedByRecording()) return track_.pace->stepAt(++trackSecond_, player_.covered());
  return player_.speed();
}

bool MarchController::exportGpx(const QString& path, int which) {
  std::vector<gpx::Track> tracks;
  // 1 writes the history routes and 3 the favourites. Any other value, 0 and 2 included, writes
  // the current route.
  if (which == 1 || which == 3) {
    PlaceRecords& records = view_.places().records();
    tracks =
        gpx::tracksFromRecords((which == 1 ? records.historyRoutes() : records.favoriteRoutes()).getAll());
  } else if (hasTrack()) {
    // The stored track is copied, and the copy takes the shown name, which may come from the file
    // name.
    tracks.push_back(track_.track);  // with its times and heights
    tracks.back().name = track_.name;
  } else {
    // The placed points are written as one record, named after the first point's address.
    const auto [text, addresses] = view_.places().currentPathText();
    tracks = gpx::tracksFromRecords(
        {QVariantMap{{QStringLiteral("name"), addresses.value(0)}, {QStringLiteral("gps"), text}}});
  }
  if (tracks.empty()) {
    postWarning(QStringLiteral("gpx_export_failed"), localized(QStringLiteral("gpx_export_nothing")));
    return false;
  }
  QSaveFile file(path);
  // QSaveFile replaces the file at path only on commit, so a write that fails leaves an existing
  // file as it was. A failed open stops the chain at once.
  if (!file.open(QIODevice::WriteOnly) || file.write(gpx::write(tracks)) < 0 || !file.commit()) {
    postWarning(QStringLiteral("gpx_export_failed"), QStringLiteral("%1: %2").arg(path, file.errorString()));
    return false;
  }
  // The detail is the number of tracks and the file's name, e.g. "3: routes.gpx".
  postSuccess(QStringLiteral("gpx_exported"), cformat("%zu: ", tracks.size()) + QFileInfo(path).fileName());
  return true;
}
