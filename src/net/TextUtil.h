#pragma once
#include <QDateTime>
#include <QString>

// Small text utilities shared by the HTTP client, the record stores and the
// language menu.
namespace textutil {

// MD5 of the text's UTF-8 bytes as 32 lowercase hexadecimal digits.
QString md5Hex(const QString& text);
// Every character except A-Z, a-z, 0-9 and "-._~" as %XX of its UTF-8 bytes
// (uppercase hexadecimal), so reserved characters such as "/&=+?" are always encoded.
QString percentEncoded(const QString& text);
// A moment in the local time zone as "yyyy-MM-ddTHH:mm:ss" (the records' time stamp).
QString localDateTimeText(const QDateTime& date);
// A new random UUID: 36 characters, uppercase, 8-4-4-4-12.
QString newGuid();
// True when `text` contains `part`. An empty `part` is not contained anywhere.
bool contains(const QString& text, const QString& part);
// True when `part` stands at the very start of `text`. An empty `part` never does.
bool startsWith(const QString& text, const QString& part);
// The language code of a language menu tag (14 "en-US" ... 22 "ja"); empty otherwise.
QString languageCodeOfMenuTag(qint64 tag);

}  // namespace textutil
