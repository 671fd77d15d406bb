#pragma once
// The one shape of "it did not work" at a module's edge: a kind the calling
// code decides on, and a detail for the person (log line, message). Code never
// decides by reading the detail's words; a decision that needs more than the
// kind gets a kind of its own here.

#include <QString>

#include <utility>
#include <variant>

struct Failure {
  enum class Kind {
    kMissing,       // a program, file, image or service is not there
    kCannotStart,   // it is there but could not be started, opened or written
    kFailed,        // it ran and said no (an exit status, an error answer)
    kTimedOut,      // no answer in time
    kRefused,       // the other side or the user refused (password, permission, trust)
    kBadInput,      // what came in cannot be used (a file, an answer, a message)
    kNotConnected,  // the phone or peer is not there, or the link to it dropped
    kNeedsUser,     // the person must act on the phone first (trust this computer, developer mode)
    kLocked,        // the phone is locked: the person must unlock it first
    kCancelled,     // stopped on purpose
    kUnsupported,   // this phone, version or build cannot do it
  };

  Kind kind = Kind::kFailed;
  QString detail;

  bool operator==(const Failure&) const = default;
};

// A value, or the failure that stands in its place.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT: a value converts
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT: so does a failure

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<T>(state_); }
  T& value() { return std::get<T>(state_); }
  const T& operator*() const { return value(); }
  const T* operator->() const { return &value(); }
  const Failure& failure() const { return std::get<Failure>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// Success with nothing to hand back, or a failure.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Failure& failure() const { return failure_; }

 private:
  Failure failure_;
  bool ok_ = true;
};
