// GPX files as a user may drop them on the map: whatever the bytes, reading
// ends with tracks or with a message, never a crash; every point read is a
// finite position in range; what is read is written and read back whole.
#include <QByteArray>

#include <cmath>

#include "FuzzSupport.h"
#include "movement/Gpx.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::init(argc, argv, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const gpx::ReadResult read = gpx::read(bytes);
  if (!read.ok()) {
    // A refusal holds no tracks by its type; it is about the document.
    if (read.failure().kind != Failure::Kind::kBadInput)
      fuzz::fail("a refusal not about the document", read.failure().detail);
    if (read.failure().detail.contains(QLatin1Char('\n')))
      fuzz::fail("a message over several lines", read.failure().detail);
    return 0;
  }
  if (read->empty()) fuzz::fail("a file read without tracks and without a message", QString());
  for (const gpx::Track& track : *read) {
    if (track.points.empty()) fuzz::fail("a track without points", track.name);
    for (const gpx::Point& p : track.points) {
      if (!std::isfinite(p.lat) || !std::isfinite(p.lng) || std::abs(p.lat) > 90 || std::abs(p.lng) > 180)
        fuzz::fail("a point that is no position",
                   QString::number(p.lat) + QLatin1Char(',') + QString::number(p.lng));
      if (p.ele && !std::isfinite(*p.ele))
        fuzz::fail("an elevation that is not finite", QString::number(*p.ele));
    }
  }
  // Written as GPX 1.1 and read again: every track and point comes back.
  const gpx::ReadResult back = gpx::read(gpx::write(*read));
  if (!back.ok()) fuzz::fail("our own file refused", back.failure().detail);
  if (back->size() != read->size()) fuzz::fail("tracks lost in the round trip", QString());
  for (std::size_t i = 0; i < back->size(); ++i) {
    const auto& a = (*read)[i].points;
    const auto& b = (*back)[i].points;
    if (a.size() != b.size()) fuzz::fail("points lost in the round trip", (*read)[i].name);
    for (std::size_t j = 0; j < a.size(); ++j)
      if (a[j].lat != b[j].lat || a[j].lng != b[j].lng || a[j].ele != b[j].ele || a[j].timeMs != b[j].timeMs)
        fuzz::fail("a point changed in the round trip", (*read)[i].name);
  }
  return 0;
}
