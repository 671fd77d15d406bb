#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "ios/DeviceError.h"

using ios::errorWithDeviceErrorCode;
using ios::errorWithLockdownErrorCode;

struct ErrorCase {
  bool lockdown;
  int code;
  const char* message;  // nullptr: an error without a message
};

TEST(DeviceErrors, CodesMapToTheirMessages) {
  const ErrorCase cases[] = {
      {false, -1, "An invalid argument was used"},
      {false, -3, "No device connected"},
      {false, -6, "An SSL error occurred"},
      {false, -7, "Bad time out"},
      {false, -5, nullptr},
      {false, 7, nullptr},
      {true, -4, "Unable to pair"},
      {true, -5, "An SSL error occured"},
      {true, -17, "Password protected"},
      {true, -19, "Pairing dialog pending"},
      {true, -21, "Invalid host ID"},
      {true, -39, "MC challenge required"},
      {true, -256, "An unknown error occured"},
      {true, -40, nullptr},
      {true, 3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lockdown ? "lockdown " : "device ") << c.code);
    auto error = c.lockdown ? errorWithLockdownErrorCode(c.code) : errorWithDeviceErrorCode(c.code);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->domain, QString::fromLatin1(ios::kIosErrorDomain));
    if (c.message) {
      EXPECT_EQ(error->localizedDescription, QString::fromUtf8(c.message));
    } else {
      EXPECT_FALSE(error->localizedDescription.has_value());
    }
  }
}

TEST(DeviceErrors, SuccessIsNoError) {
  EXPECT_FALSE(errorWithDeviceErrorCode(0).has_value());
  EXPECT_FALSE(errorWithLockdownErrorCode(0).has_value());
}
