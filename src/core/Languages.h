#pragma once
// The nine interface languages, in the order of the language menu: the one
// table every part of the program reads (the texts' file names, the stored
// choice, the menu, the system's language tags).

#include <QString>

#include <array>
#include <optional>

struct Language {
  const char* code;      // our code: the texts' file name (resources/i18n/<code>.json), the pages' "l"
  const char* stored;    // how the choice is kept in the settings ("lang")
  const char* menuName;  // in the language menu, in the language itself (UTF-8)
  int menuTag;           // the menu item's tag
  const char* locale;    // the locale whose way of writing numbers the screens use ("1,0" in German)
};

namespace languages {

inline constexpr std::array<Language, 9> kAll{{
    {"en-US", "en-US", "English", 14, "en_US"},
    {"zh-CN", "zh-Hans", "简体中文", 15, "zh_CN"},
    {"zh-T", "zh-Hant", "繁體中文", 16, "zh_TW"},
    {"it", "it", "Italiano", 17, "it_IT"},
    {"de", "de", "Deutsch", 18, "de_DE"},
    {"fr", "fr", "Français", 19, "fr_FR"},
    {"es", "es", "español", 20, "es_ES"},
    {"pt", "pt", "Português", 21, "pt_PT"},
    {"ja", "ja", "日本語", 22, "ja_JP"},
}};

inline constexpr const char* kEnglish = "en-US";

// The language of a menu tag, of one of our codes, or of a stored choice.
std::optional<Language> byMenuTag(qint64 tag);
std::optional<Language> byCode(const QString& code);
std::optional<Language> byStored(const QString& stored);
// Our code for one system language tag ("de-DE", "zh_TW", "zh-Hant-HK", …), or
// the empty text when it is none of the nine.
QString codeForSystemTag(const QString& tag);

}  // namespace languages
