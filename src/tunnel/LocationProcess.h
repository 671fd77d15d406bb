#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

#include "core/MapPoint.h"

class StreamedProcess;

// The tool's words for a position, written here only: the location process
// gets the first one at the end of its command line ("-- LAT LNG") and each
// later one as a line "LAT LNG\n" on its standard input. The map point's texts
// go as they came ("48.85660" stays "48.85660").
QStringList locationWords(const MapPoint& point);
QByteArray locationLine(const MapPoint& point);
// The location process's command line for its first position, through the
// tunnel `rsd` ("--rsd ADDRESS PORT [--forward PORT]") when one is up.
QStringList locationArguments(const std::optional<QString>& rsd, const MapPoint& point);

// The state of the one long-running location process: none, starting (its
// worker is starting it), running (it takes positions) or stopping (an
// interrupt was asked for; it takes none). It also remembers that the tunnel
// is to end once the process has ended. Its own lock, held only to read or
// change the state.
class LocationProcess {
 public:
  enum class State { None, Starting, Running, Stopping };
  // What a position does in the current state.
  enum class Claim {
    Drop,   // starting or stopping: the position is dropped
    Write,  // running: written to the process's input
    Start,  // none: the state is now Starting, the caller must start the process
  };

  State state() const;
  // Judged on the caller's thread, so that a position sent right after stop()
  // is dropped and two quick first positions cannot start two processes.
  Claim claim(std::shared_ptr<StreamedProcess>* running);
  // The worker has started the process: true when a stop came meanwhile (the
  // caller interrupts it at once).
  bool started(const std::shared_ptr<StreamedProcess>& child);
  // The process has ended: true when the tunnel is to end now.
  bool ended();
  // Interrupts the process (one still starting is interrupted as soon as it exists).
  void stop();
  // When a process is starting or running, the tunnel ends once it has ended
  // (so that its clear still reaches the phone): true then.
  bool closeTunnelAfterwards();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<StreamedProcess> process_;  // set while it runs or stops
  bool starting_ = false;
  bool stopRequested_ = false;
  bool closeTunnelAfter_ = false;
};
