#include "tunnel/PyTask.h"

#include <QFileInfo>

#include <thread>

#include "core/Console.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Process.h"
#include "core/Resources.h"
#include "core/Settings.h"
#include "tunnel/ChildProcess.h"

namespace {
void inBackground(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

// What sudo prints when the password is wrong, and the tool's own messages.
const char* const kUnlockTexts[] = {"Device is password protected. Please unlock and retry",
                                    "The device has not been unlocked recently"};
const char* const kTrustTexts[] = {"waiting user pairing dialog...", "Waiting user pairing consent"};
const char* const kNotFoundTexts[] = {"ERROR User refused to trust this computer", "ERROR Device not found",
                                      "tunnel was closed", "Device is not connected", "ERROR"};

// What a running location process reads: "LATITUDE LONGITUDE\n", the last two
// words of its command line.
QByteArray locationLine(const QStringList& arguments) {
  return (arguments.value(arguments.size() - 2) + ' ' + arguments.value(arguments.size() - 1) + '\n').toUtf8();
}

bool containsAny(const QString& chunk, std::initializer_list<const char*> texts) {
  for (const char* t : texts) {
    if (chunk.contains(QLatin1String(t))) return true;
  }
  return false;
}
}  // namespace

PyTask& PyTask::sharedInstance() {
  // Never destroyed: its workers may still run while the process exits.
  static PyTask* const instance = new PyTask;
  return *instance;
}

// ---------------------------------------------------------------- fields

std::optional<QString> PyTask::password() const {
  std::lock_guard lock(mutex_);
  return password_;
}
void PyTask::setPassword(std::optional<QString> password) {
  std::lock_guard lock(mutex_);
  password_ = std::move(password);
}
QString PyTask::udid() const {
  std::lock_guard lock(mutex_);
  return udid_;
}
void PyTask::setUdid(const QString& udid) {
  std::lock_guard lock(mutex_);
  udid_ = udid;
}
qint64 PyTask::connectType() const {
  std::lock_guard lock(mutex_);
  return connectType_;
}
void PyTask::setConnectType(qint64 connectType) {
  std::lock_guard lock(mutex_);
  connectType_ = connectType;
}
std::optional<QString> PyTask::rsd() const {
  std::lock_guard lock(mutex_);
  return rsd_;
}
void PyTask::setRsd(std::optional<QString> rsd) {
  std::lock_guard lock(mutex_);
  rsd_ = std::move(rsd);
}

PyTask::LocationState PyTask::locationState() const {
  std::lock_guard lock(mutex_);
  if (!locTask_ && !locStarting_) return LocationState::None;
  if (locInputPipe_) return LocationState::Running;
  return locStopRequested_ ? LocationState::Stopping : LocationState::Starting;
}

QString PyTask::toolPath() { return Resources::path(QStringLiteral("Py/main/main")); }
QString PyTask::sudoPath() { return Settings::config("TROVELA_SUDO"); }

void PyTask::post(const char* name) { NotificationCenter::defaultCenter().post(QString::fromLatin1(name)); }

// ---------------------------------------------------------------- operations

void PyTask::getDevStatus() {
  const QString device = udid();
  if (device.isEmpty()) {
    // Nothing to ask; close a waiting password prompt, then report.
    post(notification::kPassPassword);
    post(notification::kToolNotFound);
    return;
  }
  inBackground([this, device] {
    runAdminTask({QStringLiteral("amfi"), QStringLiteral("developer-mode-status"), QStringLiteral("--udid"), device});
  });
}

void PyTask::showDev() {
  const QString device = udid();
  inBackground([this, device] {
    runTask({QStringLiteral("amfi"), QStringLiteral("reveal-developer-mode"), QStringLiteral("--udid"), device});
  });
}

void PyTask::connectDevice() {
  QStringList arguments{QStringLiteral("remote"), QStringLiteral("start-tunnel"), QStringLiteral("--udid"), udid()};
  if (connectType() == 2) arguments << QStringLiteral("-t") << QStringLiteral("wifi");
  inBackground([this, arguments] { runAdminTask(arguments); });
}

void PyTask::setLoc(const QString& coordinate) {
  QStringList arguments{QStringLiteral("developer"), QStringLiteral("dvt"), QStringLiteral("simulate-location"),
                        QStringLiteral("set")};
  if (const auto tunnel = rsd()) arguments << tunnel->split(' ');
  arguments << QStringLiteral("--") << coordinate.split(' ');
  // The state is judged now, on the caller's thread, so that a coordinate sent
  // right after stopAll is dropped and two quick first coordinates cannot start
  // two processes.
  std::shared_ptr<InputPipe> pipe;
  switch (claimLocation(&pipe)) {
    case LocationClaim::Drop:
      return;
    case LocationClaim::Write:
      // One short write. Writes go through one queue so that coordinates reach
      // the tool in the order they were sent (a thread per coordinate could
      // overtake its predecessor), and never on the caller's thread.
      locWriter_.async([pipe, line = locationLine(arguments)] { pipe->write(line); });
      return;
    case LocationClaim::Start:
      inBackground([this, arguments] { runLocationProcess(arguments); });
      return;
  }
}

void PyTask::stopAll() {
  std::shared_ptr<ChildProcess> running;
  {
    std::lock_guard lock(mutex_);
    if (!locTask_ && !locStarting_) return;
    running = locTask_;
    locStopRequested_ = true;  // a process still starting is interrupted as soon as it exists
    locInputPipe_.reset();
  }
  if (running) running->interrupt();
}

// ---------------------------------------------------------------- runs

void PyTask::runTask(const QStringList& arguments) {
  consoleLog(QStringLiteral("Py run: %1").arg(arguments.join(',')));
  execute(Kind::Ordinary, toolPath(), arguments);
}

void PyTask::runAdminTask(const QStringList& arguments) {
  const QString tool = toolPath();
  QString display = tool;
  for (const QString& a : arguments) display += ' ' + a;
  consoleLog(QStringLiteral("Py run admin: %1").arg(display));
  // sudo runs the tool; it reads the password from its standard input ("-S").
  const std::optional<int> status = execute(Kind::Privileged, sudoPath(), QStringList{QStringLiteral("-S"), tool} + arguments);
  if (status == 0) post(notification::kPassPassword);
}

PyTask::LocationClaim PyTask::claimLocation(std::shared_ptr<InputPipe>* pipe) {
  std::lock_guard lock(mutex_);
  if (locInputPipe_) {
    *pipe = locInputPipe_;
    return LocationClaim::Write;
  }
  if (locTask_ || locStarting_) return LocationClaim::Drop;  // starting or stopping
  locStarting_ = true;
  locStopRequested_ = false;
  return LocationClaim::Start;
}

void PyTask::runLocTask(const QStringList& arguments) {
  std::shared_ptr<InputPipe> pipe;
  switch (claimLocation(&pipe)) {
    case LocationClaim::Drop:
      return;
    case LocationClaim::Write:
      // A process that exited a moment ago gives EPIPE here, not a dead program.
      pipe->write(locationLine(arguments));
      return;
    case LocationClaim::Start:
      runLocationProcess(arguments);
      return;
  }
}

void PyTask::runLocationProcess(const QStringList& arguments) {
  consoleLog(QStringLiteral("Py run: %1").arg(arguments.join(',')));
  std::shared_ptr<ChildProcess> child;
  execute(Kind::Location, toolPath(), arguments, &child);
  std::lock_guard lock(mutex_);
  locTask_.reset();
  locInputPipe_.reset();
  locStarting_ = false;
  locStopRequested_ = false;
}

std::optional<int> PyTask::execute(Kind kind, const QString& program, const QStringList& arguments,
                                   std::shared_ptr<ChildProcess>* started) {
  // sudo would report a missing tool only as its own failure; say what is missing instead.
  if (kind == Kind::Privileged && !QFileInfo(toolPath()).isFile()) {
    reportUnstartable(toolPath(), QStringLiteral("no such file"));
    return std::nullopt;
  }
  ChildProcess::Result result;
  std::shared_ptr<ChildProcess> child(ChildProcess::start(program, arguments, kind != Kind::Ordinary, &result));
  if (!child) {
    reportUnstartable(program, result.error);
    return std::nullopt;
  }
  if (kind == Kind::Privileged) {
    // The password reaches sudo on its standard input only, then the pipe closes.
    const QByteArray secret = password().value_or(QString()).toUtf8() + '\n';
    child->input()->write(secret);
    child->input()->close();
  }
  if (kind == Kind::Location) {
    bool stopNow = false;
    {
      std::lock_guard lock(mutex_);
      locTask_ = child;
      if (locStopRequested_) stopNow = true;  // stopAll came while it started
      else locInputPipe_ = child->input();
      locStarting_ = false;
    }
    if (stopNow) child->interrupt();
    if (started) *started = child;
  }

  const int status = child->pump(
      [this](const QByteArray& data) {
        if (data.isEmpty()) {
          consoleLog(QStringLiteral("Standard Output finished."));
          return;
        }
        const QString chunk = decodeUtf8Strict(data);
        outputProcess(chunk);
        consoleLog(QStringLiteral("Standard Output: %1").arg(chunk));
      },
      [this](const QByteArray& data) {
        if (data.isEmpty()) {
          consoleLog(QStringLiteral("Standard Error finished."));
          return;
        }
        const QString chunk = decodeUtf8Strict(data);
        errorProcess(chunk);
        if (!chunk.isEmpty()) Logger::shared().log(QString::fromLatin1(kStderrLogLabel) + chunk);
        consoleLog(QStringLiteral("Standard Error: %1").arg(chunk));
      });
  if (status == 0) consoleLog(QStringLiteral("Task succeeded."));
  else consoleLog(QStringLiteral("Task failed with status: %1").arg(status));
  return status;
}

void PyTask::reportUnstartable(const QString& program, const QString& why) {
  const bool isTool = program == toolPath();
  Logger::shared().log(isTool ? QStringLiteral("The device-services tool could not be started: %1 (%2). iPhones on "
                                               "iOS 17 or later need it at that place.")
                                    .arg(program, why)
                              : QStringLiteral("sudo could not be started: %1 (%2)").arg(program, why));
  // A password prompt may be waiting for a verdict that will never come: close it,
  // then say that the device cannot be reached.
  post(notification::kPassPassword);
  post(notification::kToolNotFound);
}

// ---------------------------------------------------------------- parsers

void PyTask::outputProcess(const QString& chunk) {
  if (chunk == QLatin1String("true\n")) {
    connectDevice();
  } else if (chunk == QLatin1String("false\n")) {
    showDev();
    post(notification::kDevMode);
  } else {
    for (const QString& line : chunk.split('\n')) {
      if (!line.startsWith(QLatin1String("--rsd "))) continue;
      setRsd(line);
      post(notification::kConnected);
    }
  }
}

void PyTask::errorProcess(const QString& chunk) {
  if (chunk.contains(QLatin1String("incorrect password attempt"))) {
    post(notification::kErrorPassword);
  } else if (chunk.contains(QLatin1String("Creating host key & certificate"))) {
    post(notification::kPassPassword);
  } else if (containsAny(chunk, {kUnlockTexts[0], kUnlockTexts[1]})) {
    post(notification::kUnlock);
  } else if (containsAny(chunk, {kTrustTexts[0], kTrustTexts[1]})) {
    showDev();
    post(notification::kDeviceTrust);
  } else if (containsAny(chunk, {kNotFoundTexts[0], kNotFoundTexts[1], kNotFoundTexts[2], kNotFoundTexts[3],
                                 kNotFoundTexts[4]})) {
    post(notification::kToolNotFound);
  }
}
