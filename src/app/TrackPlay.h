#pragma once
// `trovelactl play`: phones marched along a GPX track from a terminal, one
// position a second through the same dispatch as the map screen, every phone
// getting the same position at the same tick.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class LocationDispatch;

struct PlayOptions {
  QStringList ids;   // the phones, as given
  bool all = false;  // --all: every phone that can be driven from here
  QString file;
  std::optional<double> speed;  // metres per second; walking pace when neither is given
  bool recordedPace = false;
  int laps = 1;
};

// The arguments after "play": the phones' ids (or --all), then the file, and
// the options anywhere; the last word that is no option is the file.
// Nothing when they do not make sense; `why` says what is wrong.
std::optional<PlayOptions> parsePlayArguments(const QStringList& args, QString* why);

// One phone of a run: its id as given and the dispatch that reaches it.
struct PlayTarget {
  QString id;
  LocationDispatch* dispatch = nullptr;
};

// What the exit status says about a run over several phones.
enum PlayStatus : int {
  kAllPhonesOk = 0,       // every phone took the positions to the end
  kNoPhoneOk = 1,         // not one phone did (or the file could not be used)
  kSomePhonesFailed = 3,  // some did, some did not: those are named on standard error
  kStopped = 130,         // Ctrl+C or SIGTERM
};

// What several phones made of the same positions: those that took the last
// one, or none when `phones` is empty.
int phonesStatus(int phones, int phonesOk);

// Reads the file; a file that cannot be used is told on standard error
// (naming the file and the line) and gives exit status 1 before anything is
// sent. Then marches: the track's first point at once, then every second the
// position `speed` metres further (or where the recording was at that
// second), lap after lap, to every phone; each position is printed on
// standard output once. A phone that fails is named on standard error (once
// per run of failures) and the others go on; no phone waits for another.
// Ctrl+C (or SIGTERM) stops after the position in flight: exit status 130,
// the phones stay where they were last sent. Otherwise a PlayStatus: each
// phone counts as done when it took the last position sent to it.
int playTrack(const std::vector<PlayTarget>& phones, const PlayOptions& options);
