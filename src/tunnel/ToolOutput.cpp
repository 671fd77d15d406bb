#include "tunnel/ToolOutput.h"

#include "core/Process.h"
#include "devtool/ToolMessages.h"

namespace tooloutput {

namespace {
// Bytes of `bytes` that fit in `limit` without splitting a UTF-8 sequence.
qsizetype utf8Prefix(const QByteArray& bytes, qsizetype limit) {
  if (bytes.size() <= limit) return bytes.size();
  qsizetype n = limit;
  // Step back over continuation bytes (10xxxxxx) to the start of a character.
  while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
  return n;
}

// sudo's words (not the tool's) for a wrong password.
constexpr const char* kWrongPasswordRead[] = {"incorrect password attempt"};

// The tool's texts come from devtool/messages.json (see ToolMessages.h).
template <size_t N>
bool containsAny(const QString& text, const char* const (&needles)[N]) {
  for (const char* needle : needles) {
    if (text.contains(QString::fromUtf8(needle))) return true;
  }
  return false;
}

bool isPort(const QString& word) {
  bool ok = false;
  const int port = word.toInt(&ok);
  return ok && port >= 1 && port <= 65535 && word == QString::number(port);
}

// "--rsd ADDRESS PORT", or with " --forward PORT" after it (the userspace tunnel).
bool isTunnelLine(const QString& line) {
  const QStringList words = line.split(QLatin1Char(' '));
  if (words.size() != 3 && words.size() != 5) return false;
  if (words[0] != QLatin1String("--rsd") || words[1].isEmpty() || !isPort(words[2])) return false;
  return words.size() == 3 || (words[3] == QLatin1String("--forward") && isPort(words[4]));
}
}  // namespace

void LineGatherer::endLine(Lines& out) {
  // A "\r" ends a whole line only: an overlong line lost its real end.
  if (pendingCut_ == 0 && pending_.endsWith('\r')) pending_.chop(1);
  out.lines << decodeUtf8Strict(pending_);
  out.cuts << pendingCut_;
  out.cut += pendingCut_;
  pending_.clear();
  pendingCut_ = 0;
}

void LineGatherer::trim() {
  // One byte beyond the limit is held only while it may be the "\r" of "\r\n".
  if (pending_.size() <= maxLine_ || (pendingCut_ == 0 && pending_.endsWith('\r'))) return;
  const qsizetype keep = utf8Prefix(pending_, maxLine_);
  pendingCut_ += pending_.size() - keep;
  pending_.truncate(keep);
}

LineGatherer::Lines LineGatherer::feed(const QByteArray& bytes) {
  Lines out;
  qsizetype from = 0;
  while (from < bytes.size()) {
    const qsizetype end = bytes.indexOf('\n', from);
    const qsizetype stop = end < 0 ? bytes.size() : end;
    // Once a line was cut, the rest of it is only counted.
    const qsizetype room = pendingCut_ > 0 ? 0 : qMax<qsizetype>(maxLine_ + 1 - pending_.size(), 0);
    const qsizetype take = qMin(stop - from, room);
    pending_.append(bytes.constData() + from, take);
    pendingCut_ += (stop - from) - take;
    trim();
    if (end < 0) break;
    endLine(out);
    from = end + 1;
  }
  return out;
}

LineGatherer::Lines LineGatherer::finish() {
  Lines out;
  if (!pending_.isEmpty() || pendingCut_ > 0) endLine(out);
  return out;
}

QList<Found> readOutput(const QStringList& lines) {
  QList<Found> found;
  for (const QString& line : lines) {
    const QString word = line.trimmed();
    if (word == QLatin1String("true"))
      found.append({Answer::DeveloperModeOn, QString()});
    else if (word == QLatin1String("false"))
      found.append({Answer::DeveloperModeOff, QString()});
    else if (isTunnelLine(line))
      found.append({Answer::Tunnel, line});
  }
  return found;
}

Verdict readError(const QString& text) {
  using namespace toolmessages;
  if (containsAny(text, kWrongPasswordRead)) return Verdict::WrongPassword;
  if (containsAny(text, kHostKeyRead)) return Verdict::PasswordAccepted;
  if (containsAny(text, kLockedRead)) return Verdict::Locked;
  if (containsAny(text, kAwaitingTrustRead)) return Verdict::AwaitingTrust;
  if (containsAny(text, kTrustRefusedRead) || containsAny(text, kNotFoundRead) ||
      containsAny(text, kTunnelClosedRead))
    return Verdict::NotFound;
  if (containsAny(text, kErrorRead)) return Verdict::Error;
  return Verdict::None;
}

QString bounded(const QString& text, qsizetype maxBytes, qint64 alreadyCut) {
  const QByteArray bytes = text.toUtf8();
  const qsizetype keep = utf8Prefix(bytes, maxBytes);
  const qint64 cut = alreadyCut + (bytes.size() - keep);
  if (cut == 0) return text;
  return QString::fromUtf8(bytes.constData(), keep) + QStringLiteral("… (%1 bytes cut)").arg(cut);
}

QString forLog(const LineGatherer::Lines& lines) {
  QStringList out;
  for (qsizetype i = 0; i < lines.lines.size(); ++i)
    out << bounded(lines.lines[i], kMaxLine, lines.cuts.value(i));
  return out.join(QLatin1Char('\n'));
}

}  // namespace tooloutput
