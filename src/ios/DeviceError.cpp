#include "ios/DeviceError.h"

namespace ios {

namespace {

const char* deviceMessage(int32_t code) {
  switch (code) {
    case -1: return "An invalid argument was used";
    case -2: return "An unknown error occurred";
    case -3: return "No device connected";
    case -4: return "Not enough data";
    case -6: return "An SSL error occurred";
    case -7: return "Bad time out";
    default: return nullptr;
  }
}

// The texts are kept exactly as the wizard compares them, spelling included.
const char* lockdownMessage(int32_t code) {
  switch (code) {
    case -1: return "AGE is wrong";
    case -2: return "Configuration data is wrong";
    case -3: return "PList read/write incorrectly formatted";
    case -4: return "Unable to pair";
    case -5: return "An SSL error occured";
    case -6: return "Dict read/write incorrectly formatted";
    case -7: return "Receive timeout";
    case -8: return "MUX error occured";
    case -9: return "No running lockdownd session";
    case -10: return "Invalid response";
    case -11: return "Missing Key";
    case -12: return "Missing value";
    case -13: return "Unable to get value, prohibited";
    case -14: return "Unable to set value, prohibited";
    case -15: return "Unable to remove value, prohibited";
    case -16: return "Immutable value";
    case -17: return "Password protected";
    case -18: return "User denied pairing";
    case -19: return "Pairing dialog pending";
    case -20: return "Missing host ID";
    case -21: return "Invalid host ID";
    case -22: return "Session active";
    case -23: return "Session inactive";
    case -24: return "Missing session ID";
    case -25: return "Invalid session ID";
    case -26: return "Missing service";
    case -27: return "Invalid service";
    case -28: return "Service limit";
    case -29: return "Missing pair record";
    case -30: return "Save pair record failed";
    case -31: return "Invalid pair record";
    case -32: return "Invalid activation record";
    case -33: return "Missing activation record";
    case -34: return "Unable to get service, prohibited";
    case -35: return "Escrow locked";
    case -36: return "Pairing prohibited over this connection";
    case -37: return "fmip protected";
    case -38: return "MC protected";
    case -39: return "MC challenge required";
    case -256: return "An unknown error occured";
    default: return nullptr;
  }
}

using Kind = Failure::Kind;

Kind deviceKind(int32_t code) {
  switch (code) {
    case -1: return Kind::kBadInput;      // invalid argument
    case -3: return Kind::kNotConnected;  // no device connected
    case -7: return Kind::kTimedOut;
    default: return Kind::kFailed;
  }
}

// The kinds the wizard and the device functions decide on: only a pending
// trust dialog and a computer the phone does not know yet ask the person to
// trust it; a locked phone asks them to unlock it.
Kind lockdownKind(int32_t code) {
  switch (code) {
    case -19:                           // pairing dialog pending
    case -21: return Kind::kNeedsUser;  // invalid host ID
    case -17:                           // password protected
    case -35: return Kind::kLocked;     // escrow locked
    case -4:                            // unable to pair
    case -13:
    case -14:
    case -15:
    case -18:  // user denied pairing
    case -34:
    case -36:
    case -37:
    case -38: return Kind::kRefused;
    case -7: return Kind::kTimedOut;
    case -8: return Kind::kNotConnected;  // MUX error
    case -26: return Kind::kMissing;      // missing service
    default: return Kind::kFailed;
  }
}

std::optional<IosError> make(int32_t code, Kind kind, const char* message) {
  if (code == 0) return std::nullopt;
  IosError error;
  error.code = code;
  error.failure = Failure{kind, message ? QString::fromUtf8(message) : QString()};
  return error;
}

}  // namespace

std::optional<QString> IosError::message() const {
  // Every message of the tables has words: an empty detail is none.
  if (failure.detail.isEmpty()) return std::nullopt;
  return failure.detail;
}

QString IosError::description() const {
  QString text = QStringLiteral("Error Domain=%1 Code=%2").arg(QLatin1String(kIosErrorDomain)).arg(code);
  if (const auto said = message()) text += QStringLiteral(" \"%1\"").arg(*said);
  return text;
}

std::optional<IosError> errorWithDeviceErrorCode(int32_t code) {
  return make(code, deviceKind(code), deviceMessage(code));
}

std::optional<IosError> errorWithLockdownErrorCode(int32_t code) {
  return make(code, lockdownKind(code), lockdownMessage(code));
}

}  // namespace ios
