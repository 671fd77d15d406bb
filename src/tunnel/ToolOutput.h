#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What the device-services tool prints, read without side effects: its streams
// gathered into lines, the answers on its standard output, the verdicts on its
// standard error, and the bound applied to what of it goes to the log.
//
// The tool's streams come through pipes in pieces of any size: a line may be
// split across reads and one read may hold several lines. Nothing here looks
// at a piece; everything looks at whole lines.
namespace tooloutput {

// Longest line kept, in bytes; the rest of a longer line is dropped and
// counted. This is also the most of any one line that reaches the log.
inline constexpr qsizetype kMaxLine = 4096;
// A bound for other texts of the tool (see bounded()).
inline constexpr qsizetype kMaxLogged = 4096;

// Gathers a stream into lines. "\n" ends a line, and a "\r" right before it is
// dropped too ("true\r\n" is the line "true"). Each line is decoded as UTF-8 on
// its own; a line that is not valid UTF-8 is the empty text.
class LineGatherer {
 public:
  explicit LineGatherer(qsizetype maxLine = kMaxLine) : maxLine_(maxLine) {}

  struct Lines {
    QStringList lines;
    QList<qint64> cuts;  // per line: the bytes dropped from it (0 unless it was overlong)
    qint64 cut = 0;      // all of them together
    qint64 totalCut() const { return cut; }
  };
  // The lines that the bytes complete; an unfinished line waits for the next call.
  Lines feed(const QByteArray& bytes);
  // At the end of the stream: the unfinished line, if any, as a last line.
  Lines finish();
  // Bytes of the unfinished line held now (never more than maxLine + 1).
  qsizetype pendingSize() const { return pending_.size(); }

 private:
  void endLine(Lines& out);
  void trim();
  const qsizetype maxLine_;
  QByteArray pending_;
  qint64 pendingCut_ = 0;
};

// The answers on the tool's standard output.
enum class Answer {
  DeveloperModeOn,   // the line "true"
  DeveloperModeOff,  // the line "false"
  Tunnel,            // "--rsd ADDRESS PORT [--forward PORT]": the tunnel is up
};
struct Found {
  Answer answer;
  QString line;  // the whole tunnel line, for Tunnel
};
// Every answer among the lines, in order. Blanks around "true" and "false" do
// not matter. A tunnel line is "--rsd", the address and a port from 1 to 65535,
// optionally followed by "--forward" and the userspace tunnel's control port
// (1 to 65535), one blank between each; anything else that starts with "--rsd"
// is not one.
QList<Found> readOutput(const QStringList& lines);

// The verdicts on the tool's standard error (sudo's refusal included). The
// tool's texts for them are written once, in devtool/messages.json; a new
// text the runner acts on goes there (and gets a verdict here).
enum class Verdict {
  None,
  WrongPassword,     // sudo: "incorrect password attempt"
  PasswordAccepted,  // hostKey: "Creating host key & certificate"
  Locked,            // the phone must be unlocked first
  AwaitingTrust,     // the phone waits for the user to trust this computer
  NotFound,          // no phone, phone gone, trust refused, tunnel closed
  Error,             // any other "ERROR"
};
// Literal, case-sensitive searches of the text (lines read together), in the
// order of the enum; the first that matches decides.
Verdict readError(const QString& text);

// The text bounded to at most maxBytes of UTF-8 (never splitting a character),
// followed by "… (N bytes cut)" when anything was cut; alreadyCut counts bytes
// dropped before (from an overlong line).
QString bounded(const QString& text, qsizetype maxBytes, qint64 alreadyCut = 0);
// The lines for a log entry or the console: each at most kMaxLine bytes, an
// overlong one followed by "… (N bytes cut)", "\n" between them.
QString forLog(const LineGatherer::Lines& lines);

}  // namespace tooloutput
