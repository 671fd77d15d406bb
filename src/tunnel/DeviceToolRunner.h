#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/DeviceKinds.h"
#include "core/Failure.h"
#include "core/MapPoint.h"
#include "tunnel/LocationProcess.h"
#include "tunnel/ToolOutput.h"
#include "tunnel/ToolWorkers.h"

class StreamedProcess;

namespace notification {
// A developer-mode query or a tunnel run ended without its answer and without
// a verdict on its error stream (nothing, garbage, or a tool that quit at
// once). object: the text to show the user, which ends by asking to try again.
inline constexpr const char* kToolFailed = "Notification_PyTask_Failed";
}  // namespace notification

// The user setting that picks the tunnel to iPhones on iOS 17.4 and later (see
// docs/settings.md): the userspace tunnel, run as the user with no password,
// unless it holds kKernel (the TUN device under sudo, behind the password prompt).
namespace iostunnel {
inline constexpr const char* kKey = "iosTunnel";
inline constexpr const char* kUserspace = "userspace";
inline constexpr const char* kKernel = "kernel";
}  // namespace iostunnel

// Runs the device-services tool that drives iPhones on iOS 17 and later: the
// developer-mode query and the tunnel (as the user for the userspace tunnel, the
// default; under sudo with "--kernel" for the kernel tunnel), the reveal
// command, and one long-running location process fed a line per coordinate.
//
// This class is the facade: the fields, the operations, and what the tool's
// answers and verdicts make happen. The parts behind it:
//   ToolRun.cpp       one run: starts the child, reads both of its streams as
//                     they arrive, gathers them into whole lines (a line may
//                     come in several pieces, several lines in one), hands the
//                     lines to the parsers, waits for the exit and reports a
//                     run that ended without its answer;
//   ToolWorkers       every run has a worker thread of its own (a QThread),
//                     kept until endRuns() has waited for it;
//   SudoSession       sudo's arguments and prompt, and when the password goes;
//   LocationProcess   the location process's state, and the tool's words for
//                     a position.
// Results travel only as notifications, posted on the run's worker thread,
// each with the runner's phone in its userInfo (notification::kDeviceKeyUDID).
// A developer-mode query or tunnel run that ends without its answer, and
// without a verdict on its error stream, posts kToolFailed.
//
// A position for the running location process is posted to that process's
// worker, which writes it: positions reach the tool in the order they were
// sent, and the caller never waits for the pipe.
//
// One lock guards the fields; it is held only to read or replace a field,
// never while waiting for a child or writing to a pipe.
class DeviceToolRunner {
 public:
  // The runner of the wizard and of the map's own phone.
  static DeviceToolRunner& sharedInstance();
  // The runner serving the phone `udid`: the shared one while it is set to
  // that phone, else one of the phone's own (made on first use, set to it, and
  // kept), so each iPhone of the map's group has its own tunnel and location
  // process. Main thread.
  static DeviceToolRunner& forPhone(const QString& udid);
  // endRuns() of the shared runner and of every phone's own.
  static void endAllRuns();
  DeviceToolRunner(const DeviceToolRunner&) = delete;
  DeviceToolRunner& operator=(const DeviceToolRunner&) = delete;

  // The label in front of the tool's standard error in the application log;
  // each entry holds the lines of one read, each line at most
  // tooloutput::kMaxLine bytes (an overlong one ends in "… (N bytes cut)").
  static constexpr const char* kStderrLogLabel = "Device-services tool stderr: ";

  using LocationState = LocationProcess::State;

  // --- fields ----------------------------------------------------------
  // Held in memory only; never in a file, a log, an argument or the environment.
  std::optional<QString> password() const;
  void setPassword(std::optional<QString> password);
  QString udid() const;
  void setUdid(const QString& udid);
  devicekind::ConnectType connectType() const;
  void setConnectType(devicekind::ConnectType connectType);
  std::optional<QString> rsd() const;
  void setRsd(std::optional<QString> rsd);
  LocationState locationState() const;

  // The tool ("devtool/trovela-devtool" in the resource folder) and sudo (TROVELA_SUDO).
  static QString toolPath();
  static QString sudoPath();
  // Whether the user setting picks the kernel tunnel: then the query and the
  // tunnel run under sudo, and the program asks for the password first.
  static bool kernelTunnel();

  // --- operations (return at once; each run has its own thread) --------
  void getDevStatus();
  void showDev();
  void connectDevice();
  // Sends the point to the phone through the location process (started with
  // it when none runs). Dropped while the tunnel is lost.
  void setLocation(const MapPoint& point);
  // Interrupts the location process (never the tunnel).
  void stopAll();
  // Ends the tunnel (the map has closed): once the location process has
  // ended, so that its clear still reaches the phone, or at once when none runs.
  void closeTunnel();
  // Interrupts every run (the tunnel too) and waits until each has ended and
  // its worker is gone; a run that ignores the interrupt for a few seconds is
  // killed. Runs asked for meanwhile are not started. Called when the program
  // ends, before the application object goes; later runs start as usual.
  void endRuns();

  // --- parsers, over whole lines ("\n" between them, "\r\n" accepted) ------
  void outputProcess(const QString& lines);
  void errorProcess(const QString& lines);

 private:
  DeviceToolRunner() = default;

  enum class Kind { Ordinary, Privileged, Location };
  // What a run waits for on its standard output.
  enum class Expect { Nothing, DeveloperMode, Tunnel, ImageFolder };
  struct Run;  // ToolRun.h

  // --- run bodies, in ToolRun.cpp (block until the child exits) -----------
  // A command whose output nobody waits for (revealing developer mode), as the user.
  void runCommand(const QStringList& arguments);
  // A developer-mode query or a tunnel (`expect` says which), waiting for its
  // answer: under sudo when asRoot, else as the user.
  void runForAnswer(const QStringList& arguments, Expect expect, bool asRoot);
  // Starts the location process with its first position and waits for its exit.
  void runLocationProcess(const QStringList& arguments);
  // Runs `body` on a worker thread of its own (dropped while endRuns() runs).
  void inBackground(std::function<void()> body);
  // Starts the child, pumps its streams into the parsers, logs the exit.
  // Returns the exit status, or nullopt when it could not be started.
  // run.errors receives what the child wrote on its error stream (whole lines,
  // sudo's prompt taken out).
  std::optional<int> execute(Run& run, const QString& program, const QStringList& arguments);
  // The parsers' actions. actOnError is true when its verdict tells the user
  // what happened (everything but the host-key line). With keepErrors, an
  // "ERROR" line that names no known cause is left to the run's end (the
  // userspace tunnel's failure, which then offers the kernel tunnel).
  void actOnOutput(const QList<tooloutput::Found>& answers);
  bool actOnError(const QString& text, bool keepErrors = false);
  // A run that waited for an answer ended without one.
  void reportNoAnswer(const Run& run, int status);
  // Before the kernel tunnel: "image fetch-personalized" run as the user, so
  // that nothing under sudo downloads. The folder it printed, or nullopt
  // (logged) when it failed.
  std::optional<QString> fetchImageFolder();
  // A tunnel that was up has ended without closeTunnel(): the phone or the tunnel went.
  void reportTunnelLost(const Run& run);
  void reportUnstartable(const QString& program, const Failure& why);
  void post(const char* name, const QVariant& object = {}) const;

  mutable std::mutex mutex_;
  std::optional<QString> password_;
  QString udid_;
  devicekind::ConnectType connectType_ = devicekind::ConnectType::kUSB;
  std::optional<QString> rsd_;
  // The running tunnel.
  std::shared_ptr<StreamedProcess> tunnelTask_;
  bool tunnelClosing_ = false;  // closeTunnel() asked for its end
  bool tunnelLost_ = false;     // it ended by itself after it was up: positions wait for a new one

  LocationProcess location_;
  ToolWorkers workers_;
};
