/*
 * Checks that device and lockdown error codes each become an error that keeps its code and carries
 * the expected failure kind and, where the table gives one, a fixed message. It also checks that
 * code 0 yields no error from either converter. Each case picks its converter by the lockdown
 * flag. The description is expected to be the domain and code, followed by the quoted message only
 * when a message exists.
 */
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "ios/DeviceError.h"

using ios::errorWithDeviceErrorCode;
using ios::errorWithLockdownErrorCode;

// One table row. The lockdown flag picks errorWithLockdownErrorCode over errorWithDeviceErrorCode
// for the same number, so a code can differ between the two tables: -5 has no message as a device
// error but a text as a lockdown error.
struct ErrorCase {
  bool lockdown;
  int code;
  const char* message;  // nullptr: an error without a message
  Failure::Kind kind;
};

TEST(DeviceErrors, CodesMapToTheirMessages) {
  const ErrorCase cases[] = {
      {false, -1, "An invalid argument was used", Failure::Kind::kBadInput},
      {false, -3, "No device connected", Failure::Kind::kNotConnected},
      {false, -6, "An SSL error occurred", Failure::Kind::kFailed},
      {false, -7, "Bad time out", Failure::Kind::kTimedOut},
      {false, -5, nullptr, Failure::Kind::kFailed},
      {false, 7, nullptr, Failure::Kind::kFailed},
      {true, -4, "Unable to pair", Failure::Kind::kRefused},
      {true, -5, "An SSL error occured", Failure::Kind::kFailed},
      {true, -17, "Password protected", Failure::Kind::kLocked},
      {true, -18, "User denied pairing", Failure::Kind::kRefused},
      // Only these two ask the person to trust this computer.
      {true, -19, "Pairing dialog pending", Failure::Kind::kNeedsUser},
      {true, -21, "Invalid host ID", Failure::Kind::kNeedsUser},
      {true, -39, "MC challenge required", Failure::Kind::kFailed},
      {true, -256, "An unknown error occured", Failure::Kind::kFailed},
      {true, -40, nullptr, Failure::Kind::kFailed},
      {true, 3, nullptr, Failure::Kind::kFailed},
  };
  for (const auto& c : cases) {
    // Every case runs inside one test, so each failure is labelled with the converter and the code
    // that produced it.
    SCOPED_TRACE(testing::Message() << (c.lockdown ? "lockdown " : "device ") << c.code);
    auto error = c.lockdown ? errorWithLockdownErrorCode(c.code) : errorWithDeviceErrorCode(c.code);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->failure.kind, c.kind);
    const QString head =
        QStringLiteral("Error Domain=%1 Code=%2").arg(QLatin1String(ios::kIosErrorDomain)).arg(c.code);
    if (c.message) {
      EXPECT_EQ(error->message(), QString::fromUtf8(c.message));
      EXPECT_EQ(error->description(), head + QStringLiteral(" \"%1\"").arg(QString::fromUtf8(c.message)));
    } else {
      EXPECT_FALSE(error->message().has_value());
      EXPECT_EQ(error->description(), head);
    }
  }
}

TEST(DeviceErrors, SuccessIsNoError) {
  EXPECT_FALSE(errorWithDeviceErrorCode(0).has_value());
  EXPECT_FALSE(errorWithLockdownErrorCode(0).has_value());
}
