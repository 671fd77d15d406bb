// One run of the device-services tool: the runner's worker thread starts the
// child (under sudo for the kernel tunnel), reads its streams into the
// parsers, hands sudo the password when it asks, and, when the run ended
// without its answer, says why.
#include <QDir>
#include <QFileInfo>

#include "core/Console.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MBInfoModel.h"
#include "core/MainThread.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Process.h"
#include "core/Settings.h"
#include "tunnel/ToolRun.h"

namespace {
// At most this many characters of what the tool said go into a message.
constexpr qsizetype kDetailChars = 200;
// At most this much of a run's error stream is kept for a look at its end.
constexpr qsizetype kMaxErrors = 64 * 1024;

// The last thing the tool said, cut for a message.
QString detailOf(const QString& lastLine) {
  QString detail = lastLine.trimmed();
  if (detail.size() > kDetailChars) detail = detail.left(kDetailChars) + QStringLiteral("…");
  return detail;
}
}  // namespace

void DeviceToolRunner::runCommand(const QStringList& arguments) {
  consoleLog(lcTunnel(), QStringLiteral("Py run: %1").arg(arguments.join(',')));
  Run run;
  execute(run, toolPath(), arguments);
}

void DeviceToolRunner::runForAnswer(const QStringList& arguments, Expect expect, bool asRoot) {
  const QString tool = toolPath();
  QString display = tool;
  for (const QString& a : arguments) display += ' ' + a;
  consoleLog(lcTunnel(), QStringLiteral("Py run %1: %2")
                             .arg(asRoot ? QStringLiteral("admin") : QStringLiteral("user"), display));
  Run run;
  run.expect = expect;
  std::optional<int> status;
  if (!asRoot) {
    // The userspace tunnel and lockdown need no root: the tool runs as the user.
    run.userspaceTunnel = run.expect == Expect::Tunnel;
    status = execute(run, tool, arguments);
  } else {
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
    run.sudo.emplace();
    status = execute(run, sudoPath(), run.sudo->arguments(tool, toolArguments));
    if (status == 0) post(notification::kPassPassword);
  }
  if (status && run.expect != Expect::Nothing && !run.answered && !run.decided) reportNoAnswer(run, *status);
  if (run.expect == Expect::Tunnel && run.answered) reportTunnelLost(run);
}

void DeviceToolRunner::runLocationProcess(const QStringList& arguments) {
  consoleLog(lcTunnel(), QStringLiteral("Py run: %1").arg(arguments.join(',')));
  Run run;
  run.kind = Kind::Location;
  execute(run, toolPath(), arguments);
  if (!location_.ended()) return;
  std::shared_ptr<StreamedProcess> tunnel;
  {
    std::lock_guard lock(mutex_);
    tunnel = tunnelTask_;
  }
  if (tunnel) tunnel->interrupt();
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

std::optional<int> DeviceToolRunner::execute(Run& run, const QString& program, const QStringList& arguments) {
  const Kind kind = run.kind;
  // sudo would report a missing tool only as its own failure; say what is missing instead.
  if (kind == Kind::Privileged && !QFileInfo(toolPath()).isFile()) {
    reportUnstartable(toolPath(), Failure{Failure::Kind::kMissing, QStringLiteral("no such file")});
    return std::nullopt;
  }
  const Result<std::shared_ptr<StreamedProcess>> started =
      StreamedProcess::start(program, arguments, kind != Kind::Ordinary);
  if (!started) {
    reportUnstartable(program, started.failure());
    return std::nullopt;
  }
  const std::shared_ptr<StreamedProcess> child = *started;
  bool stopNow = workers_.adopt(child);
  if (kind == Kind::Location && location_.started(child)) stopNow = true;  // stopAll came while it started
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
    // sudo shows its prompt when it wants the password, and only then (see SudoSession).
    if (run.sudo && run.sudo->promptSeen(data)) {
      child->write(SudoSession::passwordLine(password()));
      child->closeInput();
    }
    const auto gathered = data.isEmpty() ? run.err.finish() : run.err.feed(data);
    // What the tool said, without sudo's prompt and blank lines.
    tooloutput::LineGatherer::Lines said;
    for (qsizetype i = 0; i < gathered.lines.size(); ++i) {
      const QString line = run.sudo ? run.sudo->withoutPrompt(gathered.lines[i]) : gathered.lines[i];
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
  workers_.release(child);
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

// ---------------------------------------------------------------- reports

void DeviceToolRunner::reportTunnelLost(const Run& run) {
  if (!run.lostByItself) return;
  {
    std::lock_guard lock(mutex_);
    tunnelLost_ = true;
    rsd_.reset();
  }
  if (workers_.ending()) return;
  const QString detail = detailOf(run.lastLine);
  Logger::shared().log(QStringLiteral("The tunnel to the iPhone ended: %1").arg(detail));
  const QString text =
      localized(QStringLiteral("tunnel_lost_detail"))
          .replace(QStringLiteral("{detail}"), detail.isEmpty() ? QString() : "(" + detail + ")")
          .replace(QStringLiteral("  "), QStringLiteral(" "));
  // The message overlay is a widget: it is made on the main thread.
  runOnMain([text] { postWarning(QStringLiteral("tunnel_lost"), text, 30); });
}

void DeviceToolRunner::reportNoAnswer(const Run& run, int status) {
  // A password prompt may still wait for its verdict (the run failed without
  // one): close it, then say what happened on the connecting screen.
  if (status != 0) post(notification::kPassPassword);
  const QString key = run.expect == Expect::DeveloperMode ? QStringLiteral("tool_devmode_no_answer")
                                                          : QStringLiteral("tool_tunnel_no_answer");
  const QString detail = detailOf(run.lastLine);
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
  post(notification::kToolFailed, text);
}

void DeviceToolRunner::reportUnstartable(const QString& program, const Failure& why) {
  const bool isTool = program == toolPath();
  Logger::shared().log(
      isTool ? QStringLiteral("The device-services tool could not be started: %1 (%2). iPhones on "
                              "iOS 17 or later need it at that place.")
                   .arg(program, why.detail)
             : QStringLiteral("sudo could not be started: %1 (%2)").arg(program, why.detail));
  if (isTool) {
    // A password prompt may be waiting for a verdict that will never come: close it.
    post(notification::kPassPassword);
  } else {
    // Without sudo no password can ever be checked: a waiting prompt says so
    // and stays usable, instead of closing as if the password were right.
    post(notification::kAdminRefused,
         QStringLiteral("sudo could not be started: %1 (%2)").arg(program, why.detail));
  }
  // Then: the device cannot be reached.
  post(notification::kToolNotFound);
}
