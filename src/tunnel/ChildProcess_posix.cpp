#include "tunnel/ChildProcess.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

InputPipe::~InputPipe() { close(); }

void InputPipe::close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool InputPipe::write(const QByteArray& bytes) {
  std::lock_guard lock(mutex_);  // one line at a time, and no close under a write
  if (fd_ < 0) return false;
  // Block SIGPIPE on this thread for the write; a child that has just exited
  // then gives EPIPE instead of ending this program. A SIGPIPE raised meanwhile
  // stays pending for this thread and is taken off again below.
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  bool ok = true;
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += n;
  }
  if (!ok && errno == EPIPE) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeOnly, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

namespace {
bool makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

ChildProcess::~ChildProcess() {
  closeFd(outFd_);
  closeFd(errFd_);
  std::lock_guard lock(reapMutex_);
  if (!reaped_ && pid_ > 0) {
    // Never leave a zombie behind: collect it if it has already exited.
    int status = 0;
    ::waitpid(pid_, &status, WNOHANG);
  }
}

std::unique_ptr<ChildProcess> ChildProcess::start(const QString& program, const QStringList& arguments,
                                                  bool pipeInput, Result* result) {
  Result local;
  Result& r = result ? *result : local;
  r = Result{};
  const QByteArray path = QFile::encodeName(program);
  if (!QFileInfo::exists(program)) {
    r.notFound = true;
    r.error = QStringLiteral("no such file");
    return nullptr;
  }

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if ((pipeInput && !makePipe(in)) || !makePipe(out) || !makePipe(err)) {
    r.error = QString::fromLocal8Bit(std::strerror(errno));
    for (int* p : {in, out, err}) closeFd(p[0]), closeFd(p[1]);
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipeInput) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // The child starts with default signal handling and nothing blocked, even
  // though this program ignores or blocks some signals on its threads.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<QByteArray> storage;
  storage.push_back(path);
  for (const QString& a : arguments) storage.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  if (rc != 0) {
    r.notFound = rc == ENOENT;
    r.error = QString::fromLocal8Bit(std::strerror(rc));
    closeFd(in[1]);
    closeFd(out[0]);
    closeFd(err[0]);
    return nullptr;
  }

  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->pid_ = pid;
  child->outFd_ = out[0];
  child->errFd_ = err[0];
  if (pipeInput) child->input_ = std::make_shared<InputPipe>(in[1]);
  r.started = true;
  return child;
}

int ChildProcess::pump(const std::function<void(const QByteArray&)>& onOutput,
                       const std::function<void(const QByteArray&)>& onError) {
  bool exited = false;
  char buffer[65536];
  // Until both streams end. A grandchild that keeps a stream open after the
  // child exited (sudo's tool, say) would hold us here: once the child is gone,
  // what is left is read without waiting and the streams count as ended.
  while (outFd_ >= 0 || errFd_ >= 0) {
    pollfd fds[2];
    int n = 0;
    int* owners[2];
    for (int* fd : {&outFd_, &errFd_}) {
      if (*fd < 0) continue;
      fds[n] = pollfd{*fd, POLLIN, 0};
      owners[n++] = fd;
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(n), exited ? 0 : 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (exited) {
        for (int i = 0; i < n; ++i) {
          (owners[i] == &outFd_ ? onOutput : onError)(QByteArray());
          closeFd(*owners[i]);
        }
        break;
      }
      exited = hasExited();
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(*owners[i], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      const auto& sink = owners[i] == &outFd_ ? onOutput : onError;
      if (got <= 0) {
        sink(QByteArray());
        closeFd(*owners[i]);
      } else {
        sink(QByteArray(buffer, static_cast<qsizetype>(got)));
      }
    }
  }
  return reap();
}

bool ChildProcess::hasExited() {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

int ChildProcess::reap() {
  // Wait without collecting, then collect under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int status = 0;
  std::lock_guard lock(reapMutex_);
  if (!reaped_) {
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return -1;
}

void ChildProcess::interrupt() {
  std::lock_guard lock(reapMutex_);
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGINT);
}
