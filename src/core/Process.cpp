#include "core/Process.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

#include <csignal>

namespace {
// Why `process` could not start `program`: missing, or there but not startable.
Failure startFailure(const QString& program, const QProcess& process) {
  const QFileInfo info(program);
  const bool missing = info.isAbsolute() ? !info.exists() : QStandardPaths::findExecutable(program).isEmpty();
  return Failure{missing ? Failure::Kind::kMissing : Failure::Kind::kCannotStart, process.errorString()};
}

// QProcess hands a signal's number as the exit code of a child that a signal ended.
int exitStatus(const QProcess& process) {
  return process.exitCode();
}

const QEvent::Type kTakePending = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

// Lives on the child's thread; each of its events runs one queued function.
class StreamedProcess::Inbox : public QObject {
 public:
  explicit Inbox(StreamedProcess* owner) : owner_(owner) {}

 protected:
  void customEvent(QEvent* event) override { owner_->runNextPending(event); }

 private:
  StreamedProcess* owner_;
};

ProcessResult runProcess(const QString& program, const QStringList& arguments,
                         const ProcessOptions& options) {
  ProcessResult result;
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setProcessChannelMode(options.captureStderr ? QProcess::SeparateChannels
                                                      : QProcess::ForwardedErrorChannel);
  if (!options.writeInput) process.setStandardInputFile(QProcess::nullDevice());
  process.start(QIODevice::ReadWrite);
  if (!process.waitForStarted(-1)) {
    result.failure = startFailure(program, process);
    return result;
  }
  if (options.writeInput) {
    process.write(options.input);
    process.closeWriteChannel();
  }
  // While it waits, QProcess keeps draining the pipes, so a chatty child never stalls.
  process.waitForFinished(-1);
  result.standardOutput = process.readAllStandardOutput();
  if (options.captureStderr) result.standardError = process.readAllStandardError();
  result.crashed = process.exitStatus() != QProcess::NormalExit;
  result.exitCode = exitStatus(process);
  return result;
}

// ---------------------------------------------------------------- StreamedProcess

Result<std::shared_ptr<StreamedProcess>> StreamedProcess::start(const QString& program,
                                                                const QStringList& arguments,
                                                                bool pipeInput) {
  auto process = std::make_unique<QProcess>();
  process->setProgram(program);
  process->setArguments(arguments);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  if (!pipeInput) process->setStandardInputFile(QProcess::nullDevice());
  process->setChildProcessModifier([] {
    // In the child, before the new program runs; only async-signal-safe calls.
    // An ignored signal stays ignored across exec, a blocked one stays blocked:
    // the child would not end on an interrupt we send it.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  });
  process->start(QIODevice::ReadWrite);
  if (!process->waitForStarted(-1)) return startFailure(program, *process);
  std::shared_ptr<StreamedProcess> child(new StreamedProcess);
  child->process_ = process.release();
  child->inbox_ = new Inbox(child.get());
  child->inputClosed_ = !pipeInput;
  return child;
}

StreamedProcess::~StreamedProcess() {
  // Only a child that was never pumped is still here; QProcess ends it.
  delete inbox_;
  delete process_;
}

int StreamedProcess::pump(const Sink& onOutput, const Sink& onError) {
  QProcess* process = nullptr;
  {
    std::lock_guard lock(mutex_);
    process = process_;
  }
  if (!process) return -1;
  QEventLoop loop;
  QObject::connect(process, &QProcess::readyReadStandardOutput, &loop, [&] {
    const QByteArray chunk = process->readAllStandardOutput();
    if (!chunk.isEmpty()) onOutput(chunk);
  });
  QObject::connect(process, &QProcess::readyReadStandardError, &loop, [&] {
    const QByteArray chunk = process->readAllStandardError();
    if (!chunk.isEmpty()) onError(chunk);
  });
  QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
  // The child cannot have been seen to end yet: that is only noticed by this
  // thread's event loop, which runs from here on.
  if (process->state() != QProcess::NotRunning) loop.exec();
  // What the child wrote last (QProcess reads its pipes dry when it notices
  // the exit; a grandchild that keeps a stream open does not hold us here).
  if (const QByteArray rest = process->readAllStandardOutput(); !rest.isEmpty()) onOutput(rest);
  if (const QByteArray rest = process->readAllStandardError(); !rest.isEmpty()) onError(rest);
  onOutput(QByteArray());
  onError(QByteArray());
  const int status = exitStatus(*process);
  Inbox* inbox = nullptr;
  {
    // From here on nothing is queued; what was queued goes, and so do the
    // events that would have run it (with their receiver).
    std::lock_guard lock(mutex_);
    process_ = nullptr;
    inbox = inbox_;
    inbox_ = nullptr;
    pending_.clear();
  }
  delete inbox;
  process->disconnect(&loop);
  delete process;
  return status;
}

void StreamedProcess::runNextPending(QEvent* event) {
  std::function<void(QProcess&)> next;
  QProcess* process = nullptr;
  {
    std::lock_guard lock(mutex_);  // first: the event was made under it
    if (event->type() != kTakePending || pending_.empty() || !process_) return;
    next = std::move(pending_.front());
    pending_.pop_front();
    process = process_;
  }
  next(*process);
}

bool StreamedProcess::post(std::function<void(QProcess&)> fn, Input input) {
  std::lock_guard lock(mutex_);
  if (!process_) return false;
  if (input != Input::Untouched) {
    if (inputClosed_) return false;
    if (input == Input::Closes) inputClosed_ = true;
  }
  pending_.push_back(std::move(fn));
  // Made and posted under the lock: the inbox cannot go meanwhile (pump()
  // takes the lock before it deletes it).
  QCoreApplication::postEvent(inbox_, new QEvent(kTakePending));
  return true;
}

bool StreamedProcess::write(const QByteArray& bytes) {
  return post(
      [bytes](QProcess& p) {
        if (p.state() == QProcess::Running) p.write(bytes);
      },
      Input::Written);
}

void StreamedProcess::closeInput() {
  post([](QProcess& p) { p.closeWriteChannel(); }, Input::Closes);
}

void StreamedProcess::interrupt() {
  // Sent from the child's own thread, which is the one that collects it: the
  // process id cannot have been handed back to the system and reused meanwhile.
  post(
      [](QProcess& p) {
        if (p.state() == QProcess::Running) ::kill(static_cast<pid_t>(p.processId()), SIGINT);
      },
      Input::Untouched);
}

void StreamedProcess::kill() {
  post(
      [](QProcess& p) {
        if (p.state() == QProcess::Running) p.kill();
      },
      Input::Untouched);
}

QString decodeUtf8Strict(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return QString();
  return text;
}
