#pragma once
// What every harness shares: the scratch folders and settings a run needs
// (never the user's files, never the network, never a real adb), and the
// checks of what leaves the program: call texts sent to a page and
// coordinates sent to a phone.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace fuzz {

// Once per process, from LLVMFuzzerInitialize: scratch HOME, data and config
// folders; the build's resource folder; an empty search path (so no adb is
// ever found); every service address pointing at a closed loopback port; then
// the application object (widgets when `gui`, on the offscreen platform).
void init(int* argc, char*** argv, bool gui);

// A call text as a page must receive it: one function call whose arguments are
// literals only (strings in double or single quotes, finite numbers, true,
// false), optionally one ';', and nothing else. Inside a string literal no raw
// line end (LF, CR, U+2028, U+2029) and only the escapes \" \' \\ \n \r \t
// \b \f \v \0 \xHH \uHHHH.
struct Call {
  QString name;
  QVariantList args;  // QString, double or bool, decoded
};
std::optional<Call> parseCall(const QString& text, QString* why = nullptr);

// A coordinate text a phone may receive: a plain decimal number (optional
// sign, digits, one point, optional exponent) with nothing around it, finite
// and within `limit` (90 for a latitude, 180 for a longitude).
bool plainCoordinate(const QString& text, double limit);

// Stops the run with a message the fuzzer shows next to the input.
[[noreturn]] void fail(const char* what, const QString& detail);

// Checks every call text from index `from` on; fails on the first bad one.
void checkCalls(const QStringList& calls, qsizetype from = 0);

// What was last sent towards a phone, watched through the one place every
// position passes after the dispatch's own check: the stored last location
// ("lat,lng"). arm() puts a marker there; check() fails when something else
// than the marker or a valid pair stands there now.
void armDispatchWatch();
void checkDispatch(const char* after);

// Lets queued calls, zero-length timers and deferred deletions run.
void drainEvents();

// Input bytes read from the front: small numbers and texts for building a
// sequence of operations.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // A text of up to `max` bytes: one length byte, then UTF-8 bytes.
  QString text(size_t max = 255);
  // All that is left.
  QByteArray rest();

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace fuzz
