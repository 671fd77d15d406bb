#pragma once
// Error values made from libimobiledevice and lockdown result codes.

#include <QString>

#include <cstdint>
#include <optional>

namespace ios {

inline constexpr const char* kIosErrorDomain = "com.trovela.kIosErrorDomain";

struct IosError {
  QString domain = kIosErrorDomain;
  int32_t code = 0;
  // The readable message; absent for codes the tables do not list.
  std::optional<QString> localizedDescription;

  // How an error reads in a log line.
  QString description() const;
  bool operator==(const IosError&) const = default;
};

// Code 0 is success and gives no error. A listed code gives its message; any
// other code gives an error without a message.
std::optional<IosError> errorWithDeviceErrorCode(int32_t code);
std::optional<IosError> errorWithLockdownErrorCode(int32_t code);

}  // namespace ios
