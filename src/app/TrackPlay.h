#pragma once
// `trovelactl play`: a phone marched along a GPX track from a terminal, one
// position a second through the same dispatch as the map screen.

#include <QString>
#include <QStringList>

#include <optional>

class LocationDispatch;

struct PlayOptions {
  QString file;
  std::optional<double> speed;  // metres per second; walking pace when neither is given
  bool recordedPace = false;
  int laps = 1;
};

// The arguments after "play <id>": the file and the options, in any order.
// Nothing when they do not make sense; `why` says what is wrong.
std::optional<PlayOptions> parsePlayArguments(const QStringList& args, QString* why);

// Reads the file; a file that cannot be used is told on standard error
// (naming the file and the line) and gives exit status 1 before anything is
// sent. Then marches: the track's first point at once, then every second the
// position `speed` metres further (or where the recording was at that
// second), lap after lap; each position is printed on standard output.
// Ctrl+C (or SIGTERM) stops after the position in flight: exit status 130,
// the phone stays where it was last sent. 0 when the last lap was finished,
// 1 when not a single position went out.
int playTrack(LocationDispatch& dispatch, const PlayOptions& options);
