#include "tunnel/DeviceToolRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>

#include "core/Console.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MBInfoModel.h"
#include "core/MainThread.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Process.h"
#include "core/Resources.h"
#include "core/Settings.h"
#include "tunnel/ToolOutput.h"

namespace {
// How long endRuns() lets an interrupted run take before it kills the child.
constexpr int kInterruptGraceMs = 5000;

// What a running location process reads: "LATITUDE LONGITUDE\n", the last two
// words of its command line.
QByteArray locationLine(const QStringList& arguments) {
  return (arguments.value(arguments.size() - 2) + ' ' + arguments.value(arguments.size() - 1) + '\n')
      .toUtf8();
}

// sudo's prompt for one run: nothing the tool or sudo would print by chance,
// and no "%" (sudo expands those in a prompt).
QByteArray promptMarker() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  QByteArray marker = "[trovela-sudo-prompt-";
  for (quint32 w : words) marker += QByteArray::number(w, 16).rightJustified(8, '0');
  return marker + "]";
}

// At most this many characters of what the tool said go into a message.
constexpr qsizetype kDetailChars = 200;
// At most this much of a run's error stream is kept for a look at its end.
constexpr qsizetype kMaxErrors = 64 * 1024;
}  // namespace

// One run of the tool, owned by the worker thread that waits for it.
struct DeviceToolRunner::Run {
  Kind kind = Kind::Ordinary;
  Expect expect = Expect::Nothing;
  tooloutput::LineGatherer out, err;
  bool answered = false;         // the expected answer came
  bool decided = false;          // a verdict on the error stream told the user what happened
  bool userspaceTunnel = false;  // the userspace tunnel, run as the user
  bool lostByItself = false;     // a tunnel, still the current one, that ended without closeTunnel()
  QString lastLine;              // the last thing the tool said, for a message
  QString lastOutput;            // the last line on its standard output
  QString errors;                // its error stream, whole lines (at most kMaxErrors characters)
  // sudo's prompt for this run, the tail of its error stream where the prompt
  // may be arriving, and whether the password went out.
  QByteArray marker;
  QByteArray errTail;
  bool asked = false;
};

DeviceToolRunner& DeviceToolRunner::sharedInstance() {
  // Never destroyed (runs may be asked for up to the very end); its runs end
  // with the application object at the latest, whose destructor calls the
  // routine below before anything the workers use is gone.
  static DeviceToolRunner* const instance = [] {
    qAddPostRoutine([] { sharedInstance().endRuns(); });
    return new DeviceToolRunner;
  }();
  return *instance;
}

// ---------------------------------------------------------------- fields

std::optional<QString> DeviceToolRunner::password() const {
  std::lock_guard lock(mutex_);
  return password_;
}
void DeviceToolRunner::setPassword(std::optional<QString> password) {
  std::lock_guard lock(mutex_);
  password_ = std::move(password);
}
QString DeviceToolRunner::udid() const {
  std::lock_guard lock(mutex_);
  return udid_;
}
void DeviceToolRunner::setUdid(const QString& udid) {
  std::lock_guard lock(mutex_);
  udid_ = udid;
}
qint64 DeviceToolRunner::connectType() const {
  std::lock_guard lock(mutex_);
  return connectType_;
}
void DeviceToolRunner::setConnectType(qint64 connectType) {
  std::lock_guard lock(mutex_);
  connectType_ = connectType;
}
std::optional<QString> DeviceToolRunner::rsd() const {
  std::lock_guard lock(mutex_);
  return rsd_;
}
void DeviceToolRunner::setRsd(std::optional<QString> rsd) {
  std::lock_guard lock(mutex_);
  rsd_ = std::move(rsd);
}

DeviceToolRunner::LocationState DeviceToolRunner::locationState() const {
  std::lock_guard lock(mutex_);
  if (!locTask_ && !locStarting_) return LocationState::None;
  if (locTask_ && !locStopRequested_) return LocationState::Running;
  return locStopRequested_ ? LocationState::Stopping : LocationState::Starting;
}

QString DeviceToolRunner::toolPath() {
  return Resources::path(QStringLiteral("devtool/trovela-devtool"));
}
QString DeviceToolRunner::sudoPath() {
  return Settings::config("TROVELA_SUDO");
}
bool DeviceToolRunner::kernelTunnel() {
  return Settings::value(QString::fromLatin1(iostunnel::kKey)).toString() ==
         QLatin1String(iostunnel::kKernel);
}

void DeviceToolRunner::post(const char* name) {
  NotificationCenter::defaultCenter().post(QString::fromLatin1(name));
}

// ---------------------------------------------------------------- operations

void DeviceToolRunner::getDevStatus() {
  const QString device = udid();
  if (device.isEmpty()) {
    // Nothing to ask; close a waiting password prompt, then report.
    post(notification::kPassPassword);
    post(notification::kToolNotFound);
    return;
  }
  const bool asRoot = kernelTunnel();
  inBackground([this, device, asRoot] {
    runAdminTask(
        {QStringLiteral("amfi"), QStringLiteral("developer-mode-status"), QStringLiteral("--udid"), device},
        asRoot);
  });
}

void DeviceToolRunner::showDev() {
  const QString device = udid();
  inBackground([this, device] {
    runTask(
        {QStringLiteral("amfi"), QStringLiteral("reveal-developer-mode"), QStringLiteral("--udid"), device});
  });
}

void DeviceToolRunner::connectDevice() {
  QStringList arguments{QStringLiteral("remote"), QStringLiteral("start-tunnel"), QStringLiteral("--udid"),
                        udid()};
  const bool kernel = kernelTunnel();
  if (kernel) arguments << QStringLiteral("--kernel");
  if (connectType() == DeviceModel::kWiFi) arguments << QStringLiteral("-t") << QStringLiteral("wifi");
  inBackground([this, arguments, kernel] { runAdminTask(arguments, kernel); });
}

void DeviceToolRunner::setLoc(const QString& coordinate) {
  QStringList arguments{QStringLiteral("developer"), QStringLiteral("dvt"),
                        QStringLiteral("simulate-location"), QStringLiteral("set")};
  if (const auto tunnel = rsd()) arguments << tunnel->split(' ');
  arguments << QStringLiteral("--") << coordinate.split(' ');
  {
    // The tunnel went (the user was told): nothing to send through until a new one is up.
    std::lock_guard lock(mutex_);
    if (tunnelLost_) return;
  }
  // The state is judged now, on the caller's thread, so that a coordinate sent
  // right after stopAll is dropped and two quick first coordinates cannot start
  // two processes.
  std::shared_ptr<StreamedProcess> running;
  switch (claimLocation(&running)) {
    case LocationClaim::Drop: return;
    case LocationClaim::Write:
      // Posted to the process's worker, behind the coordinates sent before.
      running->write(locationLine(arguments));
      return;
    case LocationClaim::Start: inBackground([this, arguments] { runLocationProcess(arguments); }); return;
  }
}

void DeviceToolRunner::stopAll() {
  std::shared_ptr<StreamedProcess> running;
  {
    std::lock_guard lock(mutex_);
    if (!locTask_ && !locStarting_) return;
    running = locTask_;
    locStopRequested_ = true;  // a process still starting is interrupted as soon as it exists
  }
  if (running) running->interrupt();
}

void DeviceToolRunner::closeTunnel() {
  std::shared_ptr<StreamedProcess> tunnel;
  {
    std::lock_guard lock(mutex_);
    tunnelClosing_ = true;
    if (locTask_ || locStarting_) {
      closeTunnelAfterLocation_ = true;
      return;
    }
    tunnel = tunnelTask_;
  }
  if (tunnel) tunnel->interrupt();
}

void DeviceToolRunner::inBackground(std::function<void()> body) {
  std::lock_guard lock(runsMutex_);
  if (ending_) {
    consoleLog(lcTunnel(), QStringLiteral("Run not started: the runs are ending."));
    return;
  }
  // Workers whose run is over go now; the others stay for endRuns().
  forgetFinishedWorkers();
  std::unique_ptr<QThread> worker(QThread::create(std::move(body)));
  worker->setObjectName(QStringLiteral("trovela.tunnel.run"));
  worker->start();
  workers_.push_back(std::move(worker));
}

void DeviceToolRunner::forgetFinishedWorkers() {
  std::erase_if(workers_, [](const std::unique_ptr<QThread>& worker) {
    if (!worker->isFinished()) return false;
    worker->wait();
    return true;
  });
}

void DeviceToolRunner::endRuns() {
  {
    std::lock_guard lock(runsMutex_);
    ending_ = true;
  }
  QDeadlineTimer grace(kInterruptGraceMs);
  bool killed = false;
  for (;;) {
    std::vector<std::shared_ptr<StreamedProcess>> children;
    QThread* waiting = nullptr;
    {
      std::lock_guard lock(runsMutex_);
      forgetFinishedWorkers();
      if (workers_.empty()) break;
      waiting = workers_.front().get();  // stays: only this function removes unfinished workers now
      children = children_;
    }
    // A child that started since the last turn gets its interrupt too (a
    // second one does no harm: the tool ends on the first).
    for (const auto& child : children) {
      if (killed)
        child->kill();
      else
        child->interrupt();
    }
    if (waiting->wait(QDeadlineTimer(100))) continue;
    if (!killed && grace.hasExpired()) {
      Logger::shared().log(
          QStringLiteral("A device-services tool run did not end when interrupted; it is killed"));
      killed = true;
    }
  }
  std::lock_guard lock(runsMutex_);
  ending_ = false;
}

// ---------------------------------------------------------------- runs

void DeviceToolRunner::runTask(const QStringList& arguments) {
  consoleLog(lcTunnel(), QStringLiteral("Py run: %1").arg(arguments.join(',')));
  Run run;
  execute(run, toolPath(), arguments);
}

void DeviceToolRunner::runAdminTask(const QStringList& arguments, bool asRoot) {
  const QString tool = toolPath();
  QString display = tool;
  for (const QString& a : arguments) display += ' ' + a;
  consoleLog(lcTunnel(), QStringLiteral("Py run %1: %2")
                             .arg(asRoot ? QStringLiteral("admin") : QStringLiteral("user"), display));
  Run run;
  const QString command = arguments.mid(0, 2).join(' ');
  if (command == QLatin1String("amfi developer-mode-status"))
    run.expect = Expect::DeveloperMode;
  else if (command == QLatin1String("remote start-tunnel"))
    run.expect = Expect::Tunnel;
  if (!asRoot) {
    // The userspace tunnel and lockdown need no root: the tool runs as the user.
    run.userspaceTunnel = run.expect == Expect::Tunnel;
    const std::optional<int> status = execute(run, tool, arguments);
    if (status && run.expect != Expect::Nothing && !run.answered && !run.decided)
      reportNoAnswer(run, *status);
    if (run.expect == Expect::Tunnel && run.answered) reportTunnelLost(run);
    return;
  }
  QStringList toolArguments = arguments;
  if (run.expect == Expect::Tunnel) {
    // Root is for the TUN device alone: the disk image is fetched as the user
    // first, and the tunnel mounts from that folder when the phone needs it.
    if (const std::optional<QString> folder = fetchImageFolder())
      toolArguments << QStringLiteral("--image-folder") << *folder;
  }
  // sudo resets the environment: what the tool needs of it goes as arguments.
  const QString usbmuxd = qEnvironmentVariable("USBMUXD_SOCKET_ADDRESS");
  if (!usbmuxd.isEmpty()) toolArguments << QStringLiteral("--usbmuxd") << usbmuxd;
  run.kind = Kind::Privileged;
  // sudo runs the tool and reads the password from its standard input ("-S"),
  // but only after it has shown our prompt ("-p"); see execute().
  run.marker = promptMarker();
  const QStringList sudoArguments =
      QStringList{QStringLiteral("-S"), QStringLiteral("-p"), QString::fromLatin1(run.marker), tool} +
      toolArguments;
  const std::optional<int> status = execute(run, sudoPath(), sudoArguments);
  if (status == 0) post(notification::kPassPassword);
  if (status && run.expect != Expect::Nothing && !run.answered && !run.decided) reportNoAnswer(run, *status);
  if (run.expect == Expect::Tunnel && run.answered) reportTunnelLost(run);
}

void DeviceToolRunner::reportTunnelLost(const Run& run) {
  if (!run.lostByItself) return;
  {
    std::lock_guard lock(mutex_);
    tunnelLost_ = true;
    rsd_.reset();
  }
  {
    std::lock_guard lock(runsMutex_);
    if (ending_) return;
  }
  QString detail = run.lastLine.trimmed();
  if (detail.size() > kDetailChars) detail = detail.left(kDetailChars) + QStringLiteral("…");
  Logger::shared().log(QStringLiteral("The tunnel to the iPhone ended: %1").arg(detail));
  const QString text =
      localized(QStringLiteral("tunnel_lost_detail"))
          .replace(QStringLiteral("{detail}"), detail.isEmpty() ? QString() : "(" + detail + ")")
          .replace(QStringLiteral("  "), QStringLiteral(" "));
  // The message overlay is a widget: it is made on the main thread.
  runOnMain([text] { postWarning(QStringLiteral("tunnel_lost"), text, 30); });
}

std::optional<QString> DeviceToolRunner::fetchImageFolder() {
  // A missing tool is reported once, by the tunnel's run.
  if (!QFileInfo(toolPath()).isFile()) return std::nullopt;
  const QStringList arguments{QStringLiteral("image"), QStringLiteral("fetch-personalized")};
  consoleLog(lcTunnel(), QStringLiteral("Py run user: %1 %2").arg(toolPath(), arguments.join(' ')));
  Run run;
  run.expect = Expect::ImageFolder;
  const std::optional<int> status = execute(run, toolPath(), arguments);
  const QString folder = run.lastOutput.trimmed();
  if (status == 0 && QDir::isAbsolutePath(folder)) return folder;
  Logger::shared().log(
      QStringLiteral("The developer disk image could not be fetched before the kernel tunnel "
                     "(status %1): %2. The tunnel starts without it.")
          .arg(status ? QString::number(*status) : QStringLiteral("none"),
               run.lastLine.trimmed().left(kDetailChars)));
  return std::nullopt;
}

void DeviceToolRunner::reportNoAnswer(const Run& run, int status) {
  // A password prompt may still wait for its verdict (the run failed without
  // one): close it, then say what happened on the connecting screen.
  if (status != 0) post(notification::kPassPassword);
  const QString key = run.expect == Expect::DeveloperMode ? QStringLiteral("tool_devmode_no_answer")
                                                          : QStringLiteral("tool_tunnel_no_answer");
  QString detail = run.lastLine.trimmed();
  if (detail.size() > kDetailChars) detail = detail.left(kDetailChars) + QStringLiteral("…");
  QString text = localized(key)
                     .replace(QStringLiteral("{status}"), QString::number(status))
                     .replace(QStringLiteral("{detail}"), detail.isEmpty() ? QString() : "“" + detail + "”")
                     .replace(QStringLiteral("  "), QStringLiteral(" "))
                     .trimmed();
  // The userspace tunnel did not come up: the kernel tunnel may.
  if (run.userspaceTunnel) {
    text += ' ' + localized(QStringLiteral("tool_tunnel_kernel_hint"))
                      .replace(QStringLiteral("{path}"), QDir::toNativeSeparators(Settings::storePath()));
  }
  Logger::shared().log(QStringLiteral("The device-services tool ended without an answer (%1, status %2)")
                           .arg(run.expect == Expect::DeveloperMode ? QStringLiteral("developer-mode query")
                                                                    : QStringLiteral("tunnel"))
                           .arg(status));
  NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kToolFailed), text);
}

DeviceToolRunner::LocationClaim DeviceToolRunner::claimLocation(std::shared_ptr<StreamedProcess>* running) {
  std::lock_guard lock(mutex_);
  if (locTask_ && !locStopRequested_) {
    *running = locTask_;
    return LocationClaim::Write;
  }
  if (locTask_ || locStarting_) return LocationClaim::Drop;  // starting or stopping
  locStarting_ = true;
  locStopRequested_ = false;
  return LocationClaim::Start;
}

void DeviceToolRunner::runLocTask(const QStringList& arguments) {
  std::shared_ptr<StreamedProcess> running;
  switch (claimLocation(&running)) {
    case LocationClaim::Drop: return;
    case LocationClaim::Write: running->write(locationLine(arguments)); return;
    case LocationClaim::Start: runLocationProcess(arguments); return;
  }
}

void DeviceToolRunner::runLocationProcess(const QStringList& arguments) {
  consoleLog(lcTunnel(), QStringLiteral("Py run: %1").arg(arguments.join(',')));
  Run run;
  run.kind = Kind::Location;
  execute(run, toolPath(), arguments);
  std::shared_ptr<StreamedProcess> tunnel;
  {
    std::lock_guard lock(mutex_);
    locTask_.reset();
    locStarting_ = false;
    locStopRequested_ = false;
    if (closeTunnelAfterLocation_) tunnel = tunnelTask_;
    closeTunnelAfterLocation_ = false;
  }
  if (tunnel) tunnel->interrupt();
}

std::optional<int> DeviceToolRunner::execute(Run& run, const QString& program, const QStringList& arguments) {
  const Kind kind = run.kind;
  // sudo would report a missing tool only as its own failure; say what is missing instead.
  if (kind == Kind::Privileged && !QFileInfo(toolPath()).isFile()) {
    reportUnstartable(toolPath(), QStringLiteral("no such file"));
    return std::nullopt;
  }
  ProcessResult failure;
  const std::shared_ptr<StreamedProcess> child =
      StreamedProcess::start(program, arguments, kind != Kind::Ordinary, &failure);
  if (!child) {
    reportUnstartable(program, failure.errorText);
    return std::nullopt;
  }
  bool stopNow = false;
  {
    std::lock_guard lock(runsMutex_);
    children_.push_back(child);
    stopNow = ending_;  // endRuns came while it started
  }
  if (kind == Kind::Location) {
    std::lock_guard lock(mutex_);
    locTask_ = child;
    if (locStopRequested_) stopNow = true;  // stopAll came while it started
    locStarting_ = false;
  }
  if (run.expect == Expect::Tunnel) {
    std::lock_guard lock(mutex_);
    tunnelTask_ = child;
    tunnelClosing_ = false;
  }
  if (stopNow) child->interrupt();

  const auto onOutput = [this, &run](const QByteArray& data) {
    const auto gathered = data.isEmpty() ? run.out.finish() : run.out.feed(data);
    if (!gathered.lines.isEmpty()) {
      // A run acts on the answer it waits for, and on the first of them only
      // for the developer-mode query (two "true" lines start one tunnel).
      QList<tooloutput::Found> answers;
      for (const tooloutput::Found& found : tooloutput::readOutput(gathered.lines)) {
        const bool tunnel = found.answer == tooloutput::Answer::Tunnel;
        if (run.expect == Expect::Tunnel ? tunnel
                                         : run.expect == Expect::DeveloperMode && !tunnel && !run.answered) {
          answers << found;
          run.answered = true;
        }
      }
      actOnOutput(answers);
      for (const QString& line : gathered.lines) {
        if (!line.trimmed().isEmpty()) run.lastLine = run.lastOutput = line;
      }
      consoleLog(lcTunnel(), QStringLiteral("Standard Output: %1").arg(tooloutput::forLog(gathered)));
    }
    if (data.isEmpty()) consoleLog(lcTunnel(), QStringLiteral("Standard Output finished."));
  };
  const auto onError = [this, &run, &child](const QByteArray& data) {
    if (!run.marker.isEmpty() && !run.asked && !data.isEmpty()) {
      // sudo shows its prompt when it wants the password, and only then: the
      // password goes out once, and the pipe closes, so a second prompt (after
      // a wrong password) reads the end of input. When sudo asks nothing the
      // pipe stays open and empty until the run ends.
      run.errTail += data;
      if (run.errTail.contains(run.marker)) {
        run.asked = true;
        child->write(password().value_or(QString()).toUtf8() + '\n');
        child->closeInput();
        run.errTail.clear();
      } else {
        run.errTail = run.errTail.right(run.marker.size() - 1);
      }
    }
    const auto gathered = data.isEmpty() ? run.err.finish() : run.err.feed(data);
    // What the tool said, without sudo's prompt and blank lines.
    tooloutput::LineGatherer::Lines said;
    for (qsizetype i = 0; i < gathered.lines.size(); ++i) {
      QString line = gathered.lines[i];
      if (!run.marker.isEmpty()) line.remove(QString::fromLatin1(run.marker));
      if (line.trimmed().isEmpty()) continue;
      said.lines << line;
      said.cuts << gathered.cuts.value(i);
      said.cut += gathered.cuts.value(i);
      run.lastLine = line;
      if (run.errors.size() < kMaxErrors) run.errors += line.left(kMaxErrors - run.errors.size()) + '\n';
    }
    if (!said.lines.isEmpty()) {
      // Logged first: whoever hears the verdict finds its cause in the log.
      // One entry per read; an overlong line is logged cut (see forLog).
      const QString logged = tooloutput::forLog(said);
      Logger::shared().log(QString::fromLatin1(kStderrLogLabel) + logged);
      consoleLog(lcTunnel(), QStringLiteral("Standard Error: %1").arg(logged));
      // The image fetch's failure is only logged: the tunnel still starts.
      if (run.expect != Expect::ImageFolder &&
          actOnError(said.lines.join('\n'), run.userspaceTunnel && !run.answered))
        run.decided = true;
    }
    if (data.isEmpty()) consoleLog(lcTunnel(), QStringLiteral("Standard Error finished."));
  };
  const int status = child->pump(onOutput, onError);
  {
    std::lock_guard lock(runsMutex_);
    std::erase(children_, child);
  }
  if (run.expect == Expect::Tunnel) {
    // Only the current tunnel's end counts: an older one may end later.
    std::lock_guard lock(mutex_);
    if (tunnelTask_ == child) {
      tunnelTask_.reset();
      run.lostByItself = !tunnelClosing_;
    }
  }
  if (status == 0)
    consoleLog(lcTunnel(), QStringLiteral("Task succeeded."));
  else
    consoleLog(lcTunnel(), QStringLiteral("Task failed with status: %1").arg(status));
  return status;
}

void DeviceToolRunner::reportUnstartable(const QString& program, const QString& why) {
  const bool isTool = program == toolPath();
  Logger::shared().log(
      isTool ? QStringLiteral("The device-services tool could not be started: %1 (%2). iPhones on "
                              "iOS 17 or later need it at that place.")
                   .arg(program, why)
             : QStringLiteral("sudo could not be started: %1 (%2)").arg(program, why));
  if (isTool) {
    // A password prompt may be waiting for a verdict that will never come: close it.
    post(notification::kPassPassword);
  } else {
    // Without sudo no password can ever be checked: a waiting prompt says so
    // and stays usable, instead of closing as if the password were right.
    NotificationCenter::defaultCenter().post(
        QString::fromLatin1(notification::kAdminRefused),
        QStringLiteral("sudo could not be started: %1 (%2)").arg(program, why));
  }
  // Then: the device cannot be reached.
  post(notification::kToolNotFound);
}

// ---------------------------------------------------------------- parsers

void DeviceToolRunner::outputProcess(const QString& lines) {
  QStringList split = lines.split('\n');
  for (QString& line : split) {
    if (line.endsWith('\r')) line.chop(1);
  }
  actOnOutput(tooloutput::readOutput(split));
}

void DeviceToolRunner::errorProcess(const QString& lines) {
  actOnError(lines);
}

void DeviceToolRunner::actOnOutput(const QList<tooloutput::Found>& answers) {
  for (const tooloutput::Found& found : answers) {
    switch (found.answer) {
      case tooloutput::Answer::DeveloperModeOn: connectDevice(); break;
      case tooloutput::Answer::DeveloperModeOff:
        showDev();
        post(notification::kDevMode);
        break;
      case tooloutput::Answer::Tunnel: {
        std::lock_guard lock(mutex_);
        tunnelLost_ = false;
      }
        setRsd(found.line);
        post(notification::kConnected);
        break;
    }
  }
}

bool DeviceToolRunner::actOnError(const QString& text, bool keepErrors) {
  switch (tooloutput::readError(text)) {
    case tooloutput::Verdict::WrongPassword: post(notification::kErrorPassword); return true;
    case tooloutput::Verdict::PasswordAccepted:
      post(notification::kPassPassword);
      return false;  // the tunnel may still fail to come up
    case tooloutput::Verdict::Locked: post(notification::kUnlock); return true;
    case tooloutput::Verdict::AwaitingTrust:
      showDev();
      post(notification::kDeviceTrust);
      return true;
    case tooloutput::Verdict::NotFound: post(notification::kToolNotFound); return true;
    case tooloutput::Verdict::Error:
      if (keepErrors) return false;
      post(notification::kToolNotFound);
      return true;
    case tooloutput::Verdict::None: return false;
  }
  return false;
}
