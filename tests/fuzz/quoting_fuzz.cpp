// The quoting helpers every call text is built with: any text between quotes
// must come back out of the literal unchanged, and a coordinate must become a
// finite plain number, whatever the text was.
#include <QString>

#include "FuzzSupport.h"
#include "map/WebPage.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::init(argc, argv, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const QChar quote : {QLatin1Char('"'), QLatin1Char('\'')}) {
    const QString call = QStringLiteral("f(") + quote + jsQuoted(text, quote) + quote + QStringLiteral(",1)");
    QString why;
    const auto parsed = fuzz::parseCall(call, &why);
    if (!parsed)
      fuzz::fail("jsQuoted made a call text that is not one plain call", why + QStringLiteral(":\n") + call);
    if (parsed->args.size() != 2 || parsed->args[0].toString() != text)
      fuzz::fail("jsQuoted changed the text", call);
  }
  const QString number = jsNumber(text);
  const auto parsed = fuzz::parseCall(QStringLiteral("f(%1)").arg(number));
  if (!parsed || parsed->args.size() != 1 || parsed->args[0].typeId() != QMetaType::Double)
    fuzz::fail("jsNumber wrote something that is not one finite number", number);
  return 0;
}
