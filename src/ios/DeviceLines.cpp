/*
 * Formats the line into a buffer sized by a first measuring pass, then writes it with its line
 * feed in one call.
 */
#include "ios/DeviceLines.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace ios {

void printDeviceLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so this copy feeds the second.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  std::string line(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(line.data(), line.size(), format, again);
  va_end(again);
  // The null that vsnprintf puts in the extra byte becomes the line feed.
  line.back() = '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace ios
