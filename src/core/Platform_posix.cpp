/*
 * POSIX implementations of the platform calls. The executable path comes from /proc/self/exe on
 * Linux only; elsewhere it is empty. vformatC swaps a shared C locale into the calling thread,
 * formats once into a stack buffer and again on the heap when that is too small. Termination
 * signals use a socket pair: the handler writes one byte, and a QSocketNotifier on the
 * application's thread reads it and quits, so the application object must exist first.
 */
#include "core/Platform.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <locale.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool syncToDisk(int fd) {
  // A negative descriptor gives false without calling fsync.
  return fd >= 0 && ::fsync(fd) == 0;
}

std::string executablePath() {
#if defined(__linux__)
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink neither adds a terminator nor reports truncation, so a result that fills the whole
  // buffer counts as unknown.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer)
    return std::string(buffer, static_cast<std::size_t>(n));
#endif
  return {};
}

std::string vformatC(const char* format, std::va_list args) {
  // One C locale for the whole process, switched in for this thread only.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = ::uselocale(cLocale);
  std::va_list again;
  va_copy(again, args);
  char small[256];
  // The first call consumes args, hence the copy above. For a 300-character result, n is 300, so a
  // 301-byte string is filled and trimmed back to 300.
  const int n = std::vsnprintf(small, sizeof small, format, args);
  std::string out;
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  ::uselocale(previous);
  return out;
}

namespace {
// The notifier watches [0] and the handler writes to [1]; -1 means not set up yet.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  // Only async-signal-safe work here: wake the event loop through the pipe.
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

void quitOnTerminationSignals(std::function<void()> quit) {
  auto* app = QCoreApplication::instance();
  // A second call returns here, keeping the first call's quit function.
  if (!app || signalPipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [quit = std::move(quit)] {
    char byte;
    [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
    if (quit)
      quit();
    else
      QCoreApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls that the signal interrupts restart rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace platform
