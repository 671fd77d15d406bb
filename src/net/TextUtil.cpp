#include "net/TextUtil.h"

#include "core/Languages.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUuid>

namespace textutil {

QString md5Hex(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString percentEncoded(const QString& text) {
  // toPercentEncoding leaves exactly the unreserved set (ALPHA, DIGIT, "-._~")
  // and writes uppercase hexadecimal.
  return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString localDateTimeText(const QDateTime& date) {
  return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

QString newGuid() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The platform's text search finds no occurrence of an empty text; the
// parsers that use these rely on that, so an empty pattern never matches.
bool contains(const QString& text, const QString& part) {
  return !part.isEmpty() && text.contains(part);
}

bool startsWith(const QString& text, const QString& part) {
  return !part.isEmpty() && text.startsWith(part);
}

QString languageCodeOfMenuTag(qint64 tag) {
  const auto language = languages::byMenuTag(tag);
  return language ? QString::fromLatin1(language->code) : QString();
}

}  // namespace textutil
