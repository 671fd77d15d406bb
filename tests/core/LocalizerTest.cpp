/*
 * Checks the language tables and the lookups built on them. Every table must have exactly the
 * English keys, with non-blank, translated text and the right identity entries. Further tests
 * cover choosing a language from the stored setting and the system's languages, falling back in
 * text lookup, and the single languages table agreeing with menu tags, the stored settings form
 * and system tags. kRequiredKeys, kMaySameAsEnglish and kCulture supply the expected keys, the
 * exceptions to the translation check and each code's culture.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "core/UserData.h"
#include "core/Languages.h"
#include "core/Localizer.h"

namespace {

// Every key the program looks up in its tables.
const QStringList kRequiredKeys = {
    // identity and pages
    "lag",
    "culture",
    "app_name",
    "app_full_name",
    // password prompt
    "password_title",
    "password_info",
    "password",
    "ok",
    "cancel",
    // map screen: panels, labels, messages
    "map_walking_way",
    "map_driving_way",
    "map_straight_way",
    "map_re_repeat",
    "map_re_loop",
    "map_re_times",
    "march",
    "march_route",
    "min",
    "distance",
    "remaining_time",
    "message_modified",
    "message_modified_detail",
    "message_setloc_first",
    "message_setloc_first_info",
    "copied_gps",
    "message_favorite",
    "message_favorite_r",
    "message_faraway",
    // version check and network dialogs
    "check_version",
    "update_now",
    "last_version",
    "nonetworkform_title",
    "nonetworkform_detail",
    "network_error",
    "retry",
    "close_app",
    "lang_info",
    "yes",
    "no",
    // wizard
    "trustform_title_android",
    "trustform_1_android",
    "trustform_2_android",
    "trustform_tips_android",
    "install_apk_error_head",
    "install_apk_error_message",
    "more_help",
    // popups
    "disclaimer",
    "about",
    "popup_wifi_title",
    "popup_display_title",
    "popup_wifi_on_title",
    "popup_dev_title",
    // menus and window
    "guide",
    "check_update",
    "controller_test",
    "facebook",
    "quit",
    "faq",
    "contact_us",
    "open_log_folder",
    "support",
    "langrage",
    "confirm_exit",
    "close_message",
    "exit",
    // Android bridge status
    "adb_not_installed",
    "adb_cannot_start",
};

// Keys whose text may rightly read the same as in English (the figures
// formats hold only numbers and unit symbols in several languages).
const QSet<QString> kMaySameAsEnglish = {"app_name", "app_full_name", "ok",        "min",    "no",
                                         "password", "distance",      "fmt_speed", "fmt_way"};

// The culture each table must declare: the Chinese codes give script forms, and most others add a
// region.
const QHash<QString, QString> kCulture = {{"en-US", "en-US"}, {"zh-CN", "zh-Hans"}, {"zh-T", "zh-Hant"},
                                          {"it", "it-IT"},    {"de", "de-DE"},      {"fr", "fr-FR"},
                                          {"es", "es-ES"},    {"pt", "pt-PT"},      {"ja", "ja-JP"}};

// Every table's key set must match English in both directions, with no blank values, and each text
// must differ from English except for the allowed keys and "culture" and "lag", which name the
// language itself. Each table also names its own code, declares the culture from kCulture and
// keeps as many {name} placeholders in password_title as English does.
TEST(Localization, EveryTableHasEveryKeyInItsOwnWords) {
  const auto english = Localizer::loadTable("en-US");
  ASSERT_FALSE(english.isEmpty());
  for (const QString& key : kRequiredKeys)
    EXPECT_TRUE(english.contains(key)) << "en-US lacks " << key.toStdString();

  for (const QString& code : Localizer::languageCodes()) {
    SCOPED_TRACE(code.toStdString());
    const auto table = Localizer::loadTable(code);
    ASSERT_FALSE(table.isEmpty()) << "no table at " << Localizer::tablePath(code).toStdString();
    // Same keys as English: nothing missing, nothing stray.
    for (auto it = english.begin(); it != english.end(); ++it)
      EXPECT_TRUE(table.contains(it.key())) << "missing " << it.key().toStdString();
    for (auto it = table.begin(); it != table.end(); ++it) {
      EXPECT_TRUE(english.contains(it.key())) << "stray " << it.key().toStdString();
      EXPECT_FALSE(it.value().trimmed().isEmpty()) << "empty " << it.key().toStdString();
      if (code != "en-US" && !kMaySameAsEnglish.contains(it.key()) && it.key() != "culture" &&
          it.key() != "lag") {
        EXPECT_NE(it.value(), english.value(it.key())) << "untranslated " << it.key().toStdString();
      }
    }
    EXPECT_EQ(table.value("lag"), code);
    EXPECT_EQ(table.value("culture"), kCulture.value(code));
    EXPECT_EQ(table.value("password_title").count("{name}"), english.value("password_title").count("{name}"));
  }
}

// A stored code that has a table wins. Otherwise the first system language that has a table is
// chosen: Hant or HK leads to zh-T, Hans to zh-CN, and pt-BR to pt. When nothing matches, or the
// stored "xx" comes with no system languages, the result is en-US.
TEST(Localization, LanguageChoice) {
  const struct {
    QString stored;
    QStringList system;
    QString expected;
  } cases[] = {
      {"ja", {"de-DE"}, "ja"},  // the user's choice wins
      {"", {"de-DE", "en-US"}, "de"}, {"", {"zh-Hant-TW"}, "zh-T"},
      {"", {"zh-HK"}, "zh-T"},        {"", {"zh-Hans-CN"}, "zh-CN"},
      {"", {"pt-BR"}, "pt"},          {"", {"nl-NL", "fr-BE"}, "fr"},  // first language we speak
      {"", {"nl-NL"}, "en-US"},       {"xx", {}, "en-US"},
      {"en-US", {"ja-JP"}, "en-US"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Localizer::chooseLanguage(c.stored, c.system), c.expected)
        << c.stored.toStdString() << " / " << c.system.join(",").toStdString();
  }
}

// Lookup tries the language's own table, then English, then returns the key itself, unless a
// default such as "" is given; "xx" has no table, so even "lag" reads "en-US".
TEST(Localization, LookupFallsBackToEnglishThenToTheKey) {
  Localizer de("de");
  EXPECT_EQ(de.code(), "de");
  EXPECT_EQ(de.text("lag"), "de");
  EXPECT_EQ(de.text("no_such_key"), "no_such_key");
  EXPECT_EQ(de.text("no_such_key", ""), "");
  Localizer unknown("xx");  // no table: English texts
  EXPECT_EQ(unknown.text("lag"), "en-US");
}

// For each language, its menu tag and stored form must both lead back to its code, the stored
// choice must read back as that code, and a system tag must pick it: the stored form when it has a
// '-' part, otherwise the code with "-XX".
TEST(Localization, OneTableOfLanguagesForTheMenuTheSettingsAndTheTexts) {
  QSet<QString> codes, names;
  QSet<int> tags;
  for (const Language& l : languages::kAll) {
    SCOPED_TRACE(l.code);
    codes.insert(QLatin1String(l.code));
    names.insert(QString::fromUtf8(l.menuName));
    tags.insert(l.menuTag);
    // Each way in leads back to the same language.
    ASSERT_TRUE(languages::byMenuTag(l.menuTag));
    EXPECT_STREQ(languages::byMenuTag(l.menuTag)->code, l.code);
    EXPECT_STREQ(languages::byStored(QLatin1String(l.stored))->code, l.code);
    // The stored choice reads back as the code, through the real settings.
    userdata::setLanguage(QLatin1String(l.code));
    EXPECT_EQ(userdata::language(), QLatin1String(l.code));
    // A system set to the language (in its usual form) picks it.
    const QString tag =
        QLatin1String(l.stored).contains('-') ? QLatin1String(l.stored) : QLatin1String(l.code) + "-XX";
    EXPECT_EQ(languages::codeForSystemTag(tag), QLatin1String(l.code)) << tag.toStdString();
  }
  // Nine distinct codes, menu names and tags, matching the number of codes with tables; tags 13
  // and 23 and the system tag "nl-NL" match no language.
  EXPECT_EQ(codes.size(), 9);
  EXPECT_EQ(names.size(), 9);
  EXPECT_EQ(tags.size(), 9);
  EXPECT_EQ(QStringList(codes.begin(), codes.end()).size(), Localizer::languageCodes().size());
  EXPECT_FALSE(languages::byMenuTag(13));
  EXPECT_FALSE(languages::byMenuTag(23));
  EXPECT_EQ(languages::codeForSystemTag("nl-NL"), QString());
}

}  // namespace
