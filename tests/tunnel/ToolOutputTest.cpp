/*
 * Tests the tooloutput helpers on captured tool output. LineGatherer splits raw pipe bytes into
 * lines under a per-line byte limit and counts the bytes it cuts. readOutput finds developer-mode
 * answers and tunnel addresses in those lines, readError maps error text to a Verdict, and forLog
 * and bounded cap text for logging. gather() feeds each piece as a separate read and then calls
 * finish(), so every case meets the splits a pipe could make. One test runs the tool's Node texts
 * module and compares its messages with the generated toolmessages header.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <iterator>

#include "devtool/ToolMessages.h"
#include "tunnel/ToolOutput.h"

using namespace tooloutput;

namespace {

// A captured stream, as the pipe handed it over: one piece per read.
QStringList gather(const QList<QByteArray>& pieces, qint64* cut = nullptr, qsizetype maxLine = kMaxLine) {
  // The cut counts from every feed and from the final finish are summed into *cut. The per-read
  // check holds the gatherer to at most the limit plus one byte between reads, whatever the piece
  // size.
  LineGatherer gatherer(maxLine);
  QStringList lines;
  qint64 dropped = 0;
  for (const QByteArray& piece : pieces) {
    const auto got = gatherer.feed(piece);
    lines << got.lines;
    dropped += got.totalCut();
    EXPECT_LE(gatherer.pendingSize(), maxLine + 1);
  }
  // finish() gives back a last line that had no line feed, as in the "no line feed before the end"
  // case.
  const auto last = gatherer.finish();
  lines << last.lines;
  dropped += last.totalCut();
  if (cut) *cut = dropped;
  return lines;
}

// Folds the answers into one string, such as "on" or "tunnel:<line> | tunnel:<line>", so a case
// states its expected answers as text. No answers gives "".
QString describe(const QList<Found>& found) {
  QStringList words;
  for (const Found& f : found) {
    switch (f.answer) {
      case Answer::DeveloperModeOn: words << "on"; break;
      case Answer::DeveloperModeOff: words << "off"; break;
      case Answer::Tunnel: words << "tunnel:" + f.line; break;
    }
  }
  return words.join(" | ");
}

TEST(ToolOutput, CapturedStreamsGiveTheirAnswersHoweverThePipeCutThem) {
  // The lines keep their blanks ("  true ") but lose CR and LF, and a line of invalid bytes comes
  // out empty. An answer must be exactly "true" or "false" once the blanks are trimmed. A tunnel
  // line is "--rsd ADDR PORT", optionally followed by "--forward PORT", with single spaces, ports
  // from 1 to 65535 and nothing after them.
  const struct {
    const char* what;
    QList<QByteArray> pieces;
    QStringList lines;
    QString answers;
  } cases[] = {
      {"query, one write", {"true\n"}, {"true"}, "on"},
      {"query, CRLF", {"true\r\n"}, {"true"}, "on"},
      {"query, split in two writes", {"tr", "ue\n"}, {"true"}, "on"},
      {"query, CR and LF in different reads", {"false\r", "\n"}, {"false"}, "off"},
      {"query, no line feed before the end", {"false"}, {"false"}, "off"},
      {"query, blanks around the word", {"  true \r\n"}, {"  true "}, "on"},
      {"query, answer then more output", {"true\nmore\n"}, {"true", "more"}, "on"},
      {"query, not an answer", {"True\n", "yes\n", "truefalse\n"}, {"True", "yes", "truefalse"}, ""},
      {"garbage bytes", {QByteArray("\xff\xfe\x00\x01\n", 5), "\x1b[31mERR\n"}, {"", "\x1b[31mERR"}, ""},
      {"a character split across reads", {"caf\xc3", "\xa9\n"}, {QString::fromUtf8("café")}, ""},
      {"tunnel, log lines then the address",
       {"Creating tunnel\r\nTunnel ready\r\n--rsd fd00::1 5", "0000\r\n"},
       {"Creating tunnel", "Tunnel ready", "--rsd fd00::1 50000"},
       "tunnel:--rsd fd00::1 50000"},
      {"tunnel, two addresses",
       {"--rsd fd00::1 1\n--rsd fd00::2 65535\n"},
       {"--rsd fd00::1 1", "--rsd fd00::2 65535"},
       "tunnel:--rsd fd00::1 1 | tunnel:--rsd fd00::2 65535"},
      {"tunnel through the userspace tunnel, with its control port",
       {"--rsd 127.0.0.1 50123 --forward 1\n--rsd 127.0.0.1 1 --forward 65535\n"},
       {"--rsd 127.0.0.1 50123 --forward 1", "--rsd 127.0.0.1 1 --forward 65535"},
       "tunnel:--rsd 127.0.0.1 50123 --forward 1 | tunnel:--rsd 127.0.0.1 1 --forward 65535"},
      {"tunnel, malformed control ports",
       {"--rsd 127.0.0.1 5 --forward\n--rsd 127.0.0.1 5 --forward 0\n--rsd 127.0.0.1 5 --forward 65536\n"
        "--rsd 127.0.0.1 5 --forward 7x\n--rsd 127.0.0.1 5 --fwd 7\n--rsd 127.0.0.1 5 --forward 7 8\n"
        "--rsd 127.0.0.1 5 --forward  7\n--rsd 127.0.0.1 0 --forward 7\n"},
       {"--rsd 127.0.0.1 5 --forward", "--rsd 127.0.0.1 5 --forward 0", "--rsd 127.0.0.1 5 --forward 65536",
        "--rsd 127.0.0.1 5 --forward 7x", "--rsd 127.0.0.1 5 --fwd 7", "--rsd 127.0.0.1 5 --forward 7 8",
        "--rsd 127.0.0.1 5 --forward  7", "--rsd 127.0.0.1 0 --forward 7"},
       ""},
      {"tunnel, malformed address lines",
       {" --rsd fd00::1 1\n--rsd\n--rsd \n--rsd fd00::1\n--rsd fd00::1 0\n--rsd fd00::1 65536\n--rsd fd00::1 "
        "5x\n--rsd  "
        "fd00::1 5\n--rsd fd00::1 5 6\n--rsd fd00::1 +5\n"},
       {" --rsd fd00::1 1", "--rsd", "--rsd ", "--rsd fd00::1", "--rsd fd00::1 0", "--rsd fd00::1 65536",
        "--rsd fd00::1 5x", "--rsd  fd00::1 5", "--rsd fd00::1 5 6", "--rsd fd00::1 +5"},
       ""},
      {"empty lines and nothing after the last", {"\n\n", "a\n"}, {"", "", "a"}, ""},
      {"nothing at all", {}, {}, ""},
  };
  // Each case checks both steps: the lines the gatherer produced, and what readOutput finds in
  // them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QStringList lines = gather(c.pieces);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(describe(readOutput(lines)), c.answers);
  }
}

TEST(ToolOutput, OverlongLinesAreCutAtACharacterAndCounted) {
  // A 20 MB line in 64 KiB reads: at most one line's worth is ever held.
  QList<QByteArray> pieces;
  // 320 reads of 65536 bytes make 20,971,520 bytes. Only kMaxLine of them are kept, and the rest
  // are counted as cut.
  const QByteArray block(65536, 'x');
  for (int i = 0; i < 320; ++i) pieces << block;
  pieces << "\nERROR Device not found\n";
  qint64 cut = 0;
  QStringList lines = gather(pieces, &cut);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QString(kMaxLine, 'x'));
  EXPECT_EQ(cut, 320 * 65536 - kMaxLine);
  EXPECT_EQ(lines[1], "ERROR Device not found");

  // Two-byte characters: the cut never splits one.
  lines = gather({QString(3000, QChar(0xe9)).toUtf8() + "\n"}, &cut);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0], QString(kMaxLine / 2, QChar(0xe9)));
  EXPECT_EQ(cut, 6000 - kMaxLine);

  // A line of exactly the limit keeps all of it, even when its CR and LF come apart.
  lines = gather({QByteArray(kMaxLine, 'y') + "\r", "\n"}, &cut);
  EXPECT_EQ(lines, QStringList{QString(kMaxLine, 'y')});
  EXPECT_EQ(cut, 0);
  // One byte more is cut, and so is its CR.
  lines = gather({QByteArray(kMaxLine + 1, 'y') + "\r", "\n"}, &cut);
  EXPECT_EQ(lines, QStringList{QString(kMaxLine, 'y')});
  EXPECT_EQ(cut, 2);
  // An overlong last line without a line feed.
  lines = gather({QByteArray(10, 'z')}, &cut, 4);
  EXPECT_EQ(lines, QStringList{"zzzz"});
  EXPECT_EQ(cut, 6);
}

TEST(ToolOutput, ErrorTextsAreTestedInOrderAndTheFirstMatchDecides) {
  // Order decides the verdict. The first case holds "ERROR", yet the wrong-password text matches
  // first and wins. "Creating host key" wins over the "ERROR" after it. The lower-case "error"
  // matches nothing, so the matching is case-sensitive.
  const struct {
    const char* text;
    Verdict verdict;
  } cases[] = {
      {"Sorry, try again.\nsudo: 1 incorrect password attempt\nERROR whatever", Verdict::WrongPassword},
      {"Creating host key & certificate\nERROR", Verdict::PasswordAccepted},
      {"Device is password protected. Please unlock and retry", Verdict::Locked},
      {"ERROR The device has not been unlocked recently", Verdict::Locked},
      {"INFO waiting user pairing dialog...", Verdict::AwaitingTrust},
      {"Waiting user pairing consent ERROR", Verdict::AwaitingTrust},
      {"ERROR User refused to trust this computer", Verdict::NotFound},
      {"ERROR Device not found", Verdict::NotFound},
      {"the tunnel was closed", Verdict::NotFound},
      {"Device is not connected", Verdict::NotFound},
      {"SOME ERROR", Verdict::Error},
      {"ERROR the tunnel could not be opened: refused", Verdict::Error},
      {"error in lower case", Verdict::None},
      {"", Verdict::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readError(QString::fromUtf8(c.text)), c.verdict);
  }
}

// The tool's texts as its Node part reads them from devtool/messages.json, and
// as the build wrote them into the header of the runner and the C++ helpers:
// the same texts, and each (and every other wording the runner takes for it)
// read as the verdict it stands for.
TEST(ToolOutput, TheToolsOwnTextsAreTheOnesTheRunnerReads) {
  // Uses the bundled runtime's node if it is executable, otherwise the one set at build time. With
  // neither, the test is skipped instead of failed.
  QString node = QStringLiteral(DEVTOOL_DIR "/runtime/node/bin/node");
  if (!QFileInfo(node).isExecutable()) node = QStringLiteral(TROVELA_NODE);
  if (!QFileInfo(node).isExecutable()) GTEST_SKIP() << "no node to run the tool's texts module with";
  QProcess texts;
  // The module is imported through a file URL, and its MESSAGES are written to stdout as JSON for
  // the test to parse.
  texts.start(node,
              {"--input-type=module", "-e",
               "import { MESSAGES } from '" + QUrl::fromLocalFile(DEVTOOL_DIR "/src/texts.mjs").toString() +
                   "'; process.stdout.write(JSON.stringify(MESSAGES));"});
  ASSERT_TRUE(texts.waitForFinished(30000));
  // The tool's stderr is added to the failure message to show why the module failed to load.
  ASSERT_EQ(texts.exitCode(), 0) << texts.readAllStandardError().toStdString();
  const QJsonObject messages = QJsonDocument::fromJson(texts.readAllStandardOutput()).object();

  namespace m = toolmessages;
  // In each case, line is a template whose %1 is replaced by each wording, so every wording is
  // checked inside the text around it when the tool prints it.
  const struct {
    const char* key;
    const char* says;         // the generated header's text
    QList<const char*> read;  // and every wording it reads for it
    QString line;             // how the tool prints it
    Verdict verdict;
  } cases[] = {
      {"hostKey",
       m::kHostKey,
       {std::begin(m::kHostKeyRead), std::end(m::kHostKeyRead)},
       "%1",
       Verdict::PasswordAccepted},
      {"locked", m::kLocked, {std::begin(m::kLockedRead), std::end(m::kLockedRead)}, "%1", Verdict::Locked},
      {"awaitingTrust",
       m::kAwaitingTrust,
       {std::begin(m::kAwaitingTrustRead), std::end(m::kAwaitingTrustRead)},
       "%1",
       Verdict::AwaitingTrust},
      {"trustRefused",
       m::kTrustRefused,
       {std::begin(m::kTrustRefusedRead), std::end(m::kTrustRefusedRead)},
       "%1",
       Verdict::NotFound},
      {"notFound",
       m::kNotFound,
       {std::begin(m::kNotFoundRead), std::end(m::kNotFoundRead)},
       "%1: 00008110",
       Verdict::NotFound},
      {"tunnelClosed",
       m::kTunnelClosed,
       {std::begin(m::kTunnelClosedRead), std::end(m::kTunnelClosedRead)},
       "ERROR %1: the phone ended the session",
       Verdict::NotFound},
      {"error",
       m::kError,
       {std::begin(m::kErrorRead), std::end(m::kErrorRead)},
       "%1 the tunnel could not be opened",
       Verdict::Error},
  };
  // MESSAGES must have exactly one entry more than this table. Any further entry fails with the
  // message to add a case for it.
  EXPECT_EQ(messages.size() - 1, static_cast<qsizetype>(std::size(cases))) << "an entry without a case here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const QJsonObject entry = messages.value(QLatin1String(c.key)).toObject();
    EXPECT_EQ(entry.value("says").toString(), QString::fromUtf8(c.says));
    // The module's wordings are "says" first and then alsoRead, in that order. The header's Read
    // array must list the same texts in the same order.
    QStringList read{entry.value("says").toString()};
    for (const QJsonValue& other : entry.value("alsoRead").toArray()) read << other.toString();
    QStringList generated;
    for (const char* text : c.read) generated << QString::fromUtf8(text);
    EXPECT_EQ(generated, read);
    for (const QString& text : read) EXPECT_EQ(readError(c.line.arg(text)), c.verdict) << text.toStdString();
  }
}

TEST(ToolOutput, LoggedTextIsBoundedWithoutSplittingACharacter) {
  // The lines of one read: the overlong one says how much of it was cut.
  LineGatherer gatherer;
  // A single feed holds both lines. The overlong one is cut at kMaxLine, and the gatherer keeps
  // 100 as the count of bytes cut from it.
  const auto lines = gatherer.feed(QByteArray(kMaxLine + 100, 'x') + "\nERROR Device not found\n");
  EXPECT_EQ(forLog(lines),
            QString(kMaxLine, 'x') + QString::fromUtf8("… (100 bytes cut)\nERROR Device not found"));

  // Text up to the byte limit is returned unchanged. Past it, "… (N bytes cut)" is added, with N
  // the bytes that were dropped.
  EXPECT_EQ(bounded("short", 10), "short");
  EXPECT_EQ(bounded("0123456789", 10), "0123456789");
  EXPECT_EQ(bounded("0123456789abc", 10), QString::fromUtf8("0123456789… (3 bytes cut)"));
  // A third argument adds the marker with that count even when the text fits within the limit.
  EXPECT_EQ(bounded("short", 10, 4096), QString::fromUtf8("short… (4096 bytes cut)"));
  // "é" is two bytes: 5 of them fit in 10 bytes, 5 in 11 too.
  EXPECT_EQ(bounded(QString(8, QChar(0xe9)), 11),
            QString(5, QChar(0xe9)) + QString::fromUtf8("… (6 bytes cut)"));
}

}  // namespace
