/*
 * Holds one language's texts and, beside them, the English texts, both read from JSON tables. A
 * lookup tries the chosen table, then the English one, then the caller's fallback. shared() makes
 * the single instance on first use, from the stored choice and the system's interface languages.
 * After that the language stays fixed.
 */
#include "core/Localizer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include "core/UserData.h"
#include "core/Languages.h"
#include "core/Resources.h"

namespace {
const QString kEnglish = QLatin1String(languages::kEnglish);
}  // namespace

const QStringList& Localizer::languageCodes() {
  // Built once, on the first call, in menu order.
  static const QStringList codes = [] {
    QStringList list;
    for (const Language& l : languages::kAll) list << QLatin1String(l.code);
    return list;
  }();
  return codes;
}

QString Localizer::chooseLanguage(const QString& stored, const QStringList& uiLanguages) {
  // A stored value counts only when it equals one of the nine codes exactly. An empty or unknown
  // value falls through to the system languages.
  if (languageCodes().contains(stored)) return stored;
  // The first tag that maps to one of our codes wins. ["ko-KR", "de-DE"] gives "de".
  for (const QString& tag : uiLanguages) {
    const QString code = languages::codeForSystemTag(tag);
    if (!code.isEmpty()) return code;
  }
  return kEnglish;
}

QString Localizer::tablePath(const QString& code) {
  return Resources::path(QStringLiteral("i18n/%1.json").arg(code));
}

Localizer& Localizer::shared() {
  static Localizer instance(
      chooseLanguage(userdata::language().value_or(QString()), QLocale::system().uiLanguages()));
  return instance;
}

Localizer::Localizer(const QString& code)
    : code_(code), table_(loadTable(code)), english_(code == kEnglish ? table_ : loadTable(kEnglish)) {}

QHash<QString, QString> Localizer::loadTable(const QString& code) {
  QHash<QString, QString> table;
  QFile file(tablePath(code));
  // A missing file or non-object JSON leaves the table empty, and every lookup then falls back.
  if (!file.open(QIODevice::ReadOnly)) return table;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  if (!doc.isObject()) return table;
  const QJsonObject obj = doc.object();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // Values that are not strings, such as numbers or nested objects, are skipped.
    if (it.value().isString()) table.insert(it.key(), it.value().toString());
  }
  return table;
}

QString Localizer::text(const QString& key, const QString& fallback) const {
  auto it = table_.constFind(key);
  if (it != table_.constEnd()) return *it;
  it = english_.constFind(key);
  if (it != english_.constEnd()) return *it;
  return fallback;
}
