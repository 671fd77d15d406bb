#pragma once
// GPX files in and out: tracks, routes and waypoints of GPX 1.0 and 1.1 read
// into plain lists of points, and routes written as GPX 1.1. Pure functions
// over bytes; no widget, no device. The map screen, trovelactl and the
// benchmark use the same code.

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

#include "core/Failure.h"
#include "movement/MapHelper.h"

namespace gpx {

struct Point {
  double lat = 0;
  double lng = 0;
  std::optional<double> ele;     // metres, when the file gives it
  std::optional<qint64> timeMs;  // milliseconds since the epoch (UTC), when given
};

// One track (its segments joined in order), one route, or the file's
// waypoints. `kind` says which; the name is the file's own or empty.
struct Track {
  enum class Kind { Track, Route, Waypoints };
  Kind kind = Kind::Track;
  QString name;
  std::vector<Point> points;
  // True when every point has a time and the times never go back.
  bool hasTimes() const;
};

// What reading gave: the tracks that hold points, or why nothing could be
// used (kBadInput: the document, or a file over kMaxFileBytes; kMissing,
// kCannotStart: a file that is not there or cannot be opened). The
// failure's detail is the user's message: "FILE, line N: WHY", or "FILE: WHY"
// when the problem is not at one place (such as a file without usable
// points); without a file name, "line N: WHY" or "WHY".
using ReadResult = Result<std::vector<Track>>;

// Bounds on what a file may make us hold. A larger file is refused before
// it is read.
constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;
constexpr qsizetype kMaxPoints = 4'000'000;

// Reads a GPX document. A document type declaration (DTD) is refused where it
// stands, before any entity of it could be expanded; so is every point whose
// coordinates are not finite numbers in range. Extensions (any namespace) are
// skipped whole. Waypoints become a track of their own only when the file has
// no track and no route: next to a track they are points of interest, not a
// way to walk.
// `fileName` is how the messages name the document.
ReadResult read(const QByteArray& bytes, const QString& fileName = QString());
// Reads a file; refuses one larger than kMaxFileBytes or one that cannot be
// opened. The messages name it `fileName`, or its path as given when empty.
ReadResult readFile(const QString& path, const QString& fileName = QString());

// GPX 1.1 with one <trk> per track (name kept, one segment), coordinates as the
// shortest decimals that read back to the same doubles, elevation and time
// when present.
QByteArray write(const std::vector<Track>& tracks);

// Stored route records ({"name", "gps"} with gps "lat,lng; lat,lng; ...") as
// tracks; points that are no position are left out, records left without two
// points are dropped.
std::vector<Track> tracksFromRecords(const QVariantList& records);

// The march's path along the track's points (segment lengths as the march
// measures them).
Path pathOf(const Track& track);
// At most `maxPoints` of the track's points, chosen to keep its shape
// (Douglas-Peucker with a growing tolerance); first and last always kept.
std::vector<GeoPoint> simplified(const Track& track, std::size_t maxPoints);

// The pace a track was recorded at: how far along its path the recording was
// after a number of seconds. Only for tracks whose every point has a time.
class RecordedPace {
 public:
  static std::optional<RecordedPace> of(const Track& track, const Path& path);
  // Metres along the path after `seconds` from the first point's time;
  // the whole length once the recording's time is over.
  double coveredAt(double seconds) const;
  // The march's step for its tick at `seconds`: from `covered` to where the
  // recording was then; once the recording's time is over, a step past the
  // end, so the lap's last point is delivered and the lap ends.
  double stepAt(double seconds, double covered) const;
  double duration() const { return seconds_.empty() ? 0 : seconds_.back(); }
  double length() const { return metres_.empty() ? 0 : metres_.back(); }

 private:
  std::vector<double> seconds_;  // per point, from the first point's time
  std::vector<double> metres_;   // per point, along the path
};

// A file made ready for the map screen: everything an import does that takes
// time (reading, the march's paths there and back to the start, the recorded
// pace, the shape to draw), done on whatever thread calls it. The track is the
// file's first; messages name the file by its name without folders.
struct Import {
  ReadResult read;
  Path lines;      // the track's path
  Path loopLines;  // the track's path and the way back to its first point
  std::optional<RecordedPace> pace;
  std::vector<GeoPoint> drawn;  // at most the asked number of points, keeping the shape
  const Track& track() const { return read.value().front(); }
};
Import prepareImport(const QString& path, std::size_t drawnPoints);

}  // namespace gpx
