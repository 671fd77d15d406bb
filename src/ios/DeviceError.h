#pragma once
// Error values made from libimobiledevice and lockdown result codes: the
// library's code, its message from the tables, and the kind of failure the
// calling code decides on (a phone waiting for the user to trust this
// computer, a locked phone, a phone that is gone...).

#include <QString>

#include <cstdint>
#include <optional>

#include "core/Failure.h"

namespace ios {

inline constexpr const char* kIosErrorDomain = "com.trovela.kIosErrorDomain";

struct IosError {
  // The kind callers decide on; the detail is the table's message, empty for
  // codes the tables do not list.
  Failure failure;
  int32_t code = 0;  // the library's result code, unchanged

  // The table's message; none for codes the tables do not list.
  std::optional<QString> message() const;
  // How an error reads in a log line.
  QString description() const;
  bool operator==(const IosError&) const = default;
};

// Code 0 is success and gives no error. A listed code gives its message; any
// other code gives an error without a message.
std::optional<IosError> errorWithDeviceErrorCode(int32_t code);
std::optional<IosError> errorWithLockdownErrorCode(int32_t code);

}  // namespace ios
