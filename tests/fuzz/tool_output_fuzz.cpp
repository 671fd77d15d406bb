// The device-services tool's two streams as they come through the pipes: in
// pieces of any size. The lines gathered must not depend on where the pieces
// were cut, no line holds a line end, an unfinished line stays bounded, a
// tunnel answer names a real port, and what goes to the log is bounded.
#include <QByteArray>

#include "FuzzSupport.h"
#include "tunnel/ToolOutput.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::init(argc, argv, false);
  return 0;
}

namespace {

tooloutput::LineGatherer::Lines gather(const QByteArray& stream, const QList<qsizetype>& cuts,
                                       qsizetype maxLine) {
  tooloutput::LineGatherer gatherer(maxLine);
  tooloutput::LineGatherer::Lines lines;
  qsizetype at = 0;
  auto take = [&](const tooloutput::LineGatherer::Lines& got) {
    lines.lines += got.lines;
    lines.cuts += got.cuts;
    lines.cut += got.cut;
    if (gatherer.pendingSize() > maxLine + 1)
      fuzz::fail("an unfinished line held beyond the bound", QString::number(gatherer.pendingSize()));
  };
  for (qsizetype n : cuts) {
    n = std::min(n, stream.size() - at);
    take(gatherer.feed(stream.mid(at, n)));
    at += n;
  }
  take(gatherer.feed(stream.mid(at)));
  take(gatherer.finish());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  // A small bound now and then, so overlong lines are reached quickly.
  const qsizetype maxLine = in.byte() % 4 == 0 ? 16 + in.byte() : tooloutput::kMaxLine;
  QList<qsizetype> cuts;
  const int pieces = in.byte() % 16;
  for (int i = 0; i < pieces; ++i) cuts << in.byte() % 64;
  const QByteArray stream = in.rest();

  const tooloutput::LineGatherer::Lines gathered = gather(stream, {}, maxLine);
  const tooloutput::LineGatherer::Lines pieced = gather(stream, cuts, maxLine);
  const QStringList& whole = gathered.lines;
  const qint64 cutWhole = gathered.cut;
  if (whole != pieced.lines || gathered.cuts != pieced.cuts || cutWhole != pieced.cut)
    fuzz::fail("the lines depend on how the stream was cut",
               QString::fromUtf8(stream.left(500).toPercentEncoding()));
  for (const QString& line : whole) {
    if (line.contains(QLatin1Char('\n'))) fuzz::fail("a line holding a line feed", line);
    if (line.toUtf8().size() > maxLine)
      fuzz::fail("a line longer than the bound", QString::number(line.toUtf8().size()));
  }
  for (const tooloutput::Found& f : tooloutput::readOutput(whole)) {
    if (f.answer != tooloutput::Answer::Tunnel) continue;
    // "--rsd ADDRESS PORT", or with "--forward PORT" after it.
    const QStringList parts = f.line.split(QLatin1Char(' '));
    const auto isPort = [](const QString& word) {
      bool ok = false;
      const int port = word.toInt(&ok);
      return ok && port >= 1 && port <= 65535;
    };
    const bool forwarded = parts.size() == 5 && parts[3] == QLatin1String("--forward") && isPort(parts[4]);
    if ((parts.size() != 3 && !forwarded) || parts[0] != QLatin1String("--rsd") || parts[1].isEmpty() ||
        !isPort(parts[2]))
      fuzz::fail("a tunnel answer that names no address and port", f.line);
  }
  // Each line on its way to the log: within its bound, plus a short note of what was cut.
  const QStringList logLines = tooloutput::forLog(gathered).split(QLatin1Char('\n'));
  if (!whole.isEmpty() && logLines.size() != whole.size())
    fuzz::fail("log lines that are not the tool's lines", QString::number(logLines.size()));
  for (const QString& l : logLines)
    if (l.toUtf8().size() > tooloutput::kMaxLine + 64)
      fuzz::fail("a log line beyond its bound", QString::number(l.toUtf8().size()));
  const QString text = whole.join(QLatin1Char('\n'));
  (void)tooloutput::readError(text);
  const QString logged = tooloutput::bounded(text, tooloutput::kMaxLogged, cutWhole);
  // The text itself within the bound, plus a short note of what was cut.
  if (logged.toUtf8().size() > tooloutput::kMaxLogged + 64)
    fuzz::fail("a log entry beyond its bound", QString::number(logged.toUtf8().size()));
  if (text.toUtf8().size() <= tooloutput::kMaxLogged && cutWhole == 0 && logged != text)
    fuzz::fail("a short text changed on its way to the log", text);
  return 0;
}
