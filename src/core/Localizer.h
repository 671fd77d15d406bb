#pragma once
#include <QHash>
#include <QString>
#include <QStringList>

// Texts shown to the user, looked up by key in resources/i18n/<code>.json.
// The language is chosen once, when the shared instance is first used: the
// user's choice from the language menu when there is one, otherwise the
// system's interface languages, otherwise English. A change in the menu
// applies from the next start.
class Localizer {
 public:
  static Localizer& shared();

  // The nine interface languages, in the order of the language menu.
  static const QStringList& languageCodes();
  // Which of the nine to use for a stored choice (may be empty) and the
  // system's interface languages in order of preference ("de-DE", "zh-Hant-TW", ...).
  static QString chooseLanguage(const QString& stored, const QStringList& uiLanguages);
  // Path of the table of one language code.
  static QString tablePath(const QString& code);

  explicit Localizer(const QString& code);

  const QString& code() const { return code_; }
  bool has(const QString& key) const { return table_.contains(key); }
  // The text of `key` in this language, else in English, else `fallback`.
  QString text(const QString& key, const QString& fallback) const;
  // As above with the key itself as the fallback.
  QString text(const QString& key) const { return text(key, key); }

  // Reads one table; empty when it is missing or not a JSON object of texts.
  static QHash<QString, QString> loadTable(const QString& code);

 private:
  QString code_;
  QHash<QString, QString> table_;
  QHash<QString, QString> english_;
};

// Shorthand for Localizer::shared().text(key).
inline QString localized(const QString& key) {
  return Localizer::shared().text(key);
}
