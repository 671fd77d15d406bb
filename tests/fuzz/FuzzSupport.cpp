/*
 * Sets up the fuzz programs and checks what they produce. init runs a self-test of the checkers,
 * then points home, XDG folders, PATH and every service setting at a private scratch folder and a
 * closed loopback port before creating the Qt application. parseCall accepts only one plain
 * function call with literal arguments, and checkCalls fails the run on any other call text.
 * armDispatchWatch and checkDispatch bracket an action: the stored last location must stay the
 * marker or become a valid coordinate pair. fail prints a marked message and aborts; Reader hands
 * out bounded pieces of the input bytes.
 */
#include "FuzzSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/UserData.h"
#include "core/ForeignLeaks.h"

// The libraries' own leaks pass, exactly as in the test programs.
extern "C" const char* __lsan_default_suppressions() {
  return kForeignLeakSuppressions;
}
// Full stacks through Qt's frames, as in the test programs: the suppressions
// above match by the libraries' function names, which the fast unwinder loses.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace fuzz {

namespace {
std::unique_ptr<QTemporaryDir> g_scratch;
// Never destroyed: the fuzzer ends the process from inside its own loop.
QCoreApplication* g_app = nullptr;
// Qt requires argc and argv to stay valid as long as the application object lives, hence globals.
int g_argc = 1;
char g_arg0[] = "trovela-fuzz";
char* g_argv[] = {g_arg0, nullptr};
// Not a coordinate pair, so checkDispatch can tell "nothing sent" from anything real.
constexpr const char* kMarker = "fuzz-marker";
}  // namespace

namespace {
// The checks themselves, on texts whose verdict is known: a checker that
// passed everything would make every run look clean.
void selfTest() {
  // Each of these must parse.
  const char* good[] = {"clearAll()", "addMarker(48.85837,-2.29448,1,true,0.000000,\"a\\\"b\",false)",
                        "add_model_item(\"x\",\"y\\n\",\"\\u2028\",\"t\");",
                        "add_search_result('it\\'s','0')",
                        "app_GameController(-0,255,1e3,0,0,0,\"True\",\"False\")"};
  // Each must be refused: a string closing early with text after it, non-literal inf and nan, a
  // number overflowing to infinity, a raw line end, two calls, a bare name, an empty argument,
  // mismatched quotes, a dotted name, an unknown escape, a trailing comment.
  const char* bad[] = {"addLsString(\"k\",\"Pixel\\\\\");window.__injected=1;//\")",
                       "addMarker(inf,nan,1)",
                       "addRoutPoint(1e999,2)",
                       "f(\"a\nb\")",
                       "f(1);g()",
                       "f(x)",
                       "f(1,)",
                       "f('a\")",
                       "window.f(1)",
                       "f(\"\\q\")",
                       "f(1) //"};
  for (const char* text : good)
    if (!parseCall(QString::fromUtf8(text))) fail("self-test: a plain call refused", QString::fromUtf8(text));
  for (const char* text : bad)
    if (parseCall(QString::fromUtf8(text)))
      fail("self-test: a bad call text accepted", QString::fromUtf8(text));
  // Plain decimals within the limit pass; trailing text, an infinite exponent, a value past 90, a
  // leading space, nan and a decimal comma fail.
  if (!plainCoordinate(QStringLiteral("48.85837"), 90) || !plainCoordinate(QStringLiteral("-180"), 180) ||
      plainCoordinate(QStringLiteral("48.85837$(touch /sdcard/x)"), 90) ||
      plainCoordinate(QStringLiteral("2e29448"), 180) || plainCoordinate(QStringLiteral("90.0001"), 90) ||
      plainCoordinate(QStringLiteral(" 1"), 90) || plainCoordinate(QStringLiteral("nan"), 90) ||
      plainCoordinate(QStringLiteral("1,5"), 90))
    fail("self-test: the coordinate check", QString());
}
}  // namespace

void init(int*, char***, bool gui) {
  selfTest();
  // In memory where the machine offers it: lists and settings are written
  // (and synced) many times per second.
  const QString base =
      QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
  // QTemporaryDir replaces the Xs to make a unique name.
  g_scratch = std::make_unique<QTemporaryDir>(base + QStringLiteral("/trovela-fuzz-XXXXXX"));
  if (!g_scratch->isValid()) fail("setup", QStringLiteral("no scratch folder"));
  const QString root = g_scratch->path();
  for (const char* sub : {"home", "data", "config", "cache", "runtime", "bin"}) QDir(root).mkpath(sub);
  // The runtime folder is owner-only, as XDG runtime folders must be.
  QFile::setPermissions(root + "/runtime",
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("HOME", (root + "/home").toUtf8());
  qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
  qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
  qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
  // An empty folder as the whole search path: no adb (nor anything else) runs.
  qputenv("PATH", (root + "/bin").toUtf8());
  // A folder given by the caller is kept; only otherwise the built-in one is used.
  if (!qEnvironmentVariableIsSet("TROVELA_RESOURCE_DIR"))
    qputenv("TROVELA_RESOURCE_DIR", TROVELA_FUZZ_RESOURCE_DIR);
  // Every service at a closed loopback port, on both map providers' roads.
  const QByteArray closed = "http://127.0.0.1:9/";
  for (const char* name : {"TROVELA_VENDOR_API_BASE", "TROVELA_MAP_API_BASE", "TROVELA_NOMINATIM_URL",
                           "TROVELA_OSRM_DRIVING_URL", "TROVELA_OSRM_WALKING_URL", "TROVELA_DRIVER_URL",
                           "TROVELA_DISK_IMAGE_URL"})
    qputenv(name, closed);
  qputenv("TROVELA_SITE_URL", "https://site.invalid");
  qputenv("TROVELA_HTTP_TIMEOUT", "1");
  // Points at a program that does not exist.
  qputenv("TROVELA_SUDO", "/nonexistent/sudo");
  // A socket path that is never created.
  qputenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + root + "/no-usbmuxd").toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Created last, so the application starts with all the variables above in place.
  if (gui)
    g_app = new QApplication(g_argc, g_argv);
  else
    g_app = new QCoreApplication(g_argc, g_argv);
}

[[noreturn]] void fail(const char* what, const QString& detail) {
  // The marked line makes the failure easy to find among the fuzzer's output; abort then ends the
  // run as a crash.
  std::fprintf(stderr, "\n==FUZZ CHECK FAILED== %s\n%s\n", what, detail.toUtf8().constData());
  std::fflush(stderr);
  std::abort();
}

namespace {

bool isHex(QChar c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isIdentStart(QChar c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool isDigit(QChar c) {
  return c >= '0' && c <= '9';
}

// Walks s_ with the cursor i_, one character at a time; only spaces count as blanks, so a tab
// anywhere is refused.
class CallParser {
 public:
  explicit CallParser(const QString& text) : s_(text) {}

  std::optional<Call> parse(QString* why) {
    Call call;
    skipBlanks();
    // A name starts with a letter, '_' or '$' and may hold digits after; a dot ends it, so
    // "window.f(1)" fails at the '('.
    if (!isIdentStart(peek())) return error(why, "no function name");
    while (isIdentStart(peek()) || isDigit(peek())) call.name += s_[i_++];
    skipBlanks();
    if (!eat('(')) return error(why, "no '(' after the name");
    skipBlanks();
    // An empty argument list is allowed; in "f(1,)" the ')' after the comma reaches number, which
    // finds no digits and fails.
    if (!eat(')')) {
      for (;;) {
        skipBlanks();
        QVariant arg;
        if (!argument(&arg, why)) return std::nullopt;
        call.args << arg;
        skipBlanks();
        if (eat(')')) break;
        if (!eat(',')) return error(why, "no ',' or ')' after an argument");
      }
    }
    skipBlanks();
    // One optional semicolon.
    eat(';');
    skipBlanks();
    // Anything left over, such as a second call or a comment, is refused.
    if (i_ != s_.size()) return error(why, "text after the call");
    return call;
  }

 private:
  QChar peek() const { return at(i_); }
  // Past the end this returns a null QChar, which matches none of the tests, so peeks never read
  // out of range.
  QChar at(qsizetype i) const { return i < s_.size() ? s_[i] : QChar(); }
  bool eat(char c) {
    if (peek() != QLatin1Char(c)) return false;
    ++i_;
    return true;
  }
  void skipBlanks() {
    while (peek() == ' ') ++i_;
  }
  // Returns nullopt so parse can return it directly; the bool helpers use it in a comma expression
  // to return false.
  std::nullopt_t error(QString* why, const char* what) {
    if (why) *why = QStringLiteral("%1 at %2").arg(QLatin1String(what)).arg(i_);
    return std::nullopt;
  }
  bool argument(QVariant* out, QString* why) {
    const QChar c = peek();
    if (c == '"' || c == '\'') return string(out, why);
    // The keyword must not run on into a name: "trueX" falls through to number and fails there.
    if (s_.mid(i_, 4) == QLatin1String("true") && !isIdentStart(at(i_ + 4)) && !isDigit(at(i_ + 4))) {
      i_ += 4;
      *out = true;
      return true;
    }
    if (s_.mid(i_, 5) == QLatin1String("false") && !isIdentStart(at(i_ + 5)) && !isDigit(at(i_ + 5))) {
      i_ += 5;
      *out = false;
      return true;
    }
    return number(out, why);
  }
  // Accepts an optional minus, digits with an optional fraction and an optional exponent; "-0" and
  // ".5" pass, "+1" and "-" fail.
  bool number(QVariant* out, QString* why) {
    const qsizetype start = i_;
    if (peek() == '-') ++i_;
    qsizetype digits = 0;
    while (isDigit(peek())) ++i_, ++digits;
    if (peek() == '.') {
      ++i_;
      while (isDigit(peek())) ++i_, ++digits;
    }
    if (digits == 0) return error(why, "an argument that is no literal"), false;
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!isDigit(peek())) return error(why, "an exponent without digits"), false;
      while (isDigit(peek())) ++i_;
    }
    // Catches "1x" as well as names such as inf, which have no digits and fail even earlier.
    if (isIdentStart(peek())) return error(why, "letters after a number"), false;
    const QByteArray token = s_.mid(start, i_ - start).toLatin1();
    const double value = std::strtod(token.constData(), nullptr);
    // "1e999" fits the grammar but strtod makes it infinite, so it is refused here.
    if (!std::isfinite(value)) return error(why, "a number that is not finite"), false;
    *out = value;
    return true;
  }
  bool string(QVariant* out, QString* why) {
    // The opening quote decides the closing one; the other kind of quote is plain text inside.
    const QChar quote = s_[i_++];
    QString value;
    for (;;) {
      if (i_ >= s_.size()) return error(why, "an unterminated string"), false;
      const QChar c = s_[i_++];
      if (c == quote) break;
      // U+2028 and U+2029 count as line ends alongside CR and LF.
      if (c == '\n' || c == '\r' || c.unicode() == 0x2028 || c.unicode() == 0x2029)
        return error(why, "a raw line end in a string"), false;
      if (c != '\\') {
        value += c;
        continue;
      }
      // A backslash at the very end yields a null QChar, which falls to the unknown-escape error.
      const QChar e = peek();
      ++i_;
      switch (e.unicode()) {
        case '"':
        case '\'':
        case '\\': value += e; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'v': value += '\v'; break;
        case '0':
          // \0 only when no digit follows, so octal forms such as \01 are refused.
          if (isDigit(peek())) return error(why, "an octal escape"), false;
          value += QChar(0);
          break;
        case 'x':
        case 'u': {
          const int n = e == 'x' ? 2 : 4;
          const QString hex = s_.mid(i_, n);
          if (hex.size() != n || !std::all_of(hex.begin(), hex.end(), isHex))
            return error(why, "a bad \\x or \\u escape"), false;
          value += QChar(hex.toUShort(nullptr, 16));
          i_ += n;
          break;
        }
        default: return error(why, "an unknown escape"), false;
      }
    }
    *out = value;
    return true;
  }

  // A reference to the caller's text: the parser must not outlive it, which parseCall keeps by
  // using a temporary.
  const QString& s_;
  qsizetype i_ = 0;
};

}  // namespace

std::optional<Call> parseCall(const QString& text, QString* why) {
  return CallParser(text).parse(why);
}

// Stricter than the call parser's numbers: a plus sign is allowed, at most one point, at most 64
// characters, and the value must lie within plus or minus limit.
bool plainCoordinate(const QString& text, double limit) {
  if (text.isEmpty() || text.size() > 64) return false;
  qsizetype i = 0;
  if (text[i] == '-' || text[i] == '+') ++i;
  qsizetype digits = 0, points = 0;
  for (; i < text.size(); ++i) {
    if (isDigit(text[i]))
      ++digits;
    else if (text[i] == '.' && ++points == 1)
      continue;
    else
      break;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i >= text.size() || !isDigit(text[i])) return false;
    while (i < text.size() && isDigit(text[i])) ++i;
  }
  if (i != text.size()) return false;
  const double value = std::strtod(text.toLatin1().constData(), nullptr);
  return std::isfinite(value) && value >= -limit && value <= limit;
}

// from lets a caller check only the calls added since its last check.
void checkCalls(const QStringList& calls, qsizetype from) {
  for (qsizetype i = from; i < calls.size(); ++i) {
    QString why;
    if (!parseCall(calls[i], &why))
      fail("a call text that is not one plain call", why + QStringLiteral(":\n") + calls[i]);
  }
}

void armDispatchWatch() {
  // Stores the marker before an action; a position the action sends replaces it.
  userdata::setLastLocation(QString::fromLatin1(kMarker));
}

void checkDispatch(const char* after) {
  const QString sent = userdata::lastLocation();
  if (sent == QLatin1String(kMarker)) return;
  const QStringList parts = sent.split(QLatin1Char(','));
  // Exactly one comma, latitude within 90 and longitude within 180: "48.85837,2.29448" passes.
  if (parts.size() != 2 || !plainCoordinate(parts[0], 90) || !plainCoordinate(parts[1], 180))
    fail("a position sent towards the phone that is not a valid coordinate pair",
         QStringLiteral("after %1: \"%2\"").arg(QLatin1String(after), sent));
}

void drainEvents() {
  // Several rounds, because handling events can post further events and deletions.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Deletions requested with deleteLater are sent explicitly, since processEvents alone does not
    // carry them out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

QString Reader::text(size_t max) {
  // The length comes from byte() and is capped by max and the bytes left: length 200, max 64 and
  // 10 bytes left take 10.
  size_t n = byte();
  if (n > max) n = max;
  if (n > static_cast<size_t>(end_ - p_)) n = static_cast<size_t>(end_ - p_);
  const QString out = QString::fromUtf8(reinterpret_cast<const char*>(p_), static_cast<qsizetype>(n));
  p_ += n;
  return out;
}

QByteArray Reader::rest() {
  // Takes everything left; later reads get nothing.
  const QByteArray out(reinterpret_cast<const char*>(p_), static_cast<qsizetype>(end_ - p_));
  p_ = end_;
  return out;
}

}  // namespace fuzz
