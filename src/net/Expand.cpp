#include "net/Expand.h"

#include "core/Languages.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUuid>

namespace Expand {

QString md5(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString urlEncodedString(const QString& text) {
  // toPercentEncoding leaves exactly the unreserved set (ALPHA, DIGIT, "-._~")
  // and writes uppercase hexadecimal.
  return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString cpmStringFromDate(const QDateTime& date) {
  return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

QString getGUID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The platform's text search finds no occurrence of an empty text; the
// parsers that use these rely on that, so an empty pattern never matches.
bool isInclude(const QString& text, const QString& part) {
  return !part.isEmpty() && text.contains(part);
}

bool startWith(const QString& text, const QString& part) {
  return !part.isEmpty() && text.startsWith(part);
}

QString langTypeToString(qint64 tag) {
  const auto language = languages::byMenuTag(tag);
  return language ? QString::fromLatin1(language->code) : QString();
}

}  // namespace Expand
