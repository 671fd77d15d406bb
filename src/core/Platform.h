#pragma once
// The few calls that differ between platforms live behind this header.
#include <cstdarg>
#include <functional>
#include <string>

namespace platform {
// Forces what was written to the open file descriptor onto the disk.
bool syncToDisk(int fd);
// vsnprintf into a UTF-8 string with the C locale's numbers ("%.5f" always
// writes a full stop), whatever the process locale is.
std::string vformatC(const char* format, std::va_list args);
// Routes SIGINT and SIGTERM to a clean quit of the application's event loop:
// `quit` runs on the main thread (without one, the event loop is simply quit).
void quitOnTerminationSignals(std::function<void()> quit = {});
// Absolute path of the running program's executable, symbolic links resolved;
// empty where the system cannot tell. Needs no application object.
std::string executablePath();
}  // namespace platform
