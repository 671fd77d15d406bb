/*
 * Table-driven tests of the textutil helpers: MD5 digests, percent encoding, local-time
 * formatting, GUIDs, substring tests, and the mapping from menu tags to language codes. Most cases
 * pair a fixed input with its exact expected output. The GUID test instead checks the shape and
 * uniqueness of 100 fresh values.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <ctime>

#include "net/TextUtil.h"

namespace {

TEST(TextUtil, Md5InLowercaseHex) {
  // These are the standard MD5 digests of these inputs; the result must be in lowercase hex.
  EXPECT_EQ(textutil::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(textutil::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(textutil::md5Hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  // UTF-8 bytes of the text: "é" is C3 A9.
  EXPECT_EQ(textutil::md5Hex(QString(QChar(0xe9))), "66ddcd97cfdeabb2f6fb8a999b4bc76f");
}

// Only letters, digits and "~ _ - ." pass through unchanged. Every other character, '/' included,
// becomes its UTF-8 bytes in uppercase %XX form: "ü" is %C3%BC.
TEST(TextUtil, UrlEncodedString) {
  const struct {
    QString in, out;
  } cases[] = {
      {"a b/c", "a%20b%2Fc"},
      {"~x_y-z.1", "~x_y-z.1"},
      {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {QString::fromUtf8("Zürich"), "Z%C3%BCrich"},
      {QString::fromUtf8("東京"), "%E6%9D%B1%E4%BA%AC"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(textutil::percentEncoded(c.in), c.out) << c.in.toStdString();
}

// TZ is set and tzset() called so local time is Paris time. On 1 March Paris is UTC+1, so
// 16:05:09Z becomes 17:05:09, written without a zone suffix. TZ is cleared afterwards so later
// tests see the default zone.
TEST(TextUtil, RecordTimeStampInLocalTime) {
  qputenv("TZ", "Europe/Paris");
  tzset();
  const QDateTime moment = QDateTime::fromString("2024-03-01T16:05:09Z", Qt::ISODate);
  EXPECT_EQ(textutil::localDateTimeText(moment), "2024-03-01T17:05:09");
  qunsetenv("TZ");
  tzset();
}

// All 100 values must have the uppercase 8-4-4-4-12 shape, and the set must end with 100 distinct
// entries.
TEST(TextUtil, GuidsAreFreshUppercaseUuids) {
  const QRegularExpression shape("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  QSet<QString> seen;
  for (int i = 0; i < 100; ++i) {
    const QString guid = textutil::newGuid();
    EXPECT_TRUE(shape.match(guid).hasMatch()) << guid.toStdString();
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100);
}

// An empty part gives false for both functions, unlike QString::contains and startsWith, which
// return true for an empty argument.
TEST(TextUtil, ContainsAndStartsWith) {
  const struct {
    QString text, part;
    bool include, start;
  } cases[] = {
      {"Tunnel established: fd00::1 12345", "established", true, false},
      {"Tunnel established", "Tunnel", true, true},
      {"abc", "", false, false},
      {"", "a", false, false},
      {"ab", "abc", false, false},
      {"ABC", "abc", false, false},  // case matters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textutil::contains(c.text, c.part), c.include)
        << c.text.toStdString() << " / " << c.part.toStdString();
    EXPECT_EQ(textutil::startsWith(c.text, c.part), c.start)
        << c.text.toStdString() << " / " << c.part.toStdString();
  }
}

// Tags 14 to 22 map to codes; the neighbours 13 and 23, zero and a negative tag all give an empty
// string.
TEST(TextUtil, LanguageCodesOfTheMenuTags) {
  const struct {
    qint64 tag;
    const char* code;
  } cases[] = {{13, ""},   {14, "en-US"}, {15, "zh-CN"}, {16, "zh-T"}, {17, "it"}, {18, "de"}, {19, "fr"},
               {20, "es"}, {21, "pt"},    {22, "ja"},    {23, ""},     {0, ""},    {-16, ""}};
  for (const auto& c : cases) EXPECT_EQ(textutil::languageCodeOfMenuTag(c.tag), c.code) << c.tag;
}

}  // namespace
