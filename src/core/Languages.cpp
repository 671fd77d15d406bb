/*
 * Finds rows of the menu-ordered language table by menu tag, by our code or by stored choice, all
 * through one linear search. It also maps a system language tag to one of our codes: Chinese by
 * script or region, every other language by its first part.
 */
#include "core/Languages.h"

namespace languages {

namespace {
// Returns a copy of the first matching row in menu order, or none when no row matches.
template <typename Pred>
std::optional<Language> find(Pred pred) {
  for (const Language& l : kAll)
    if (pred(l)) return l;
  return std::nullopt;
}
}  // namespace

std::optional<Language> byMenuTag(qint64 tag) {
  return find([tag](const Language& l) { return l.menuTag == tag; });
}

std::optional<Language> byCode(const QString& code) {
  return find([&](const Language& l) { return code == QLatin1String(l.code); });
}

std::optional<Language> byStored(const QString& stored) {
  return find([&](const Language& l) { return stored == QLatin1String(l.stored); });
}

QString codeForSystemTag(const QString& tag) {
  // Lower-casing and turning underscores into hyphens makes the forms compare alike: "zh_TW"
  // becomes "zh-tw".
  const QString t = tag.toLower().replace('_', '-');
  if (t.startsWith(QLatin1String("zh"))) {
    // Traditional script, or a region that writes it.
    const bool traditional = t.contains(QLatin1String("hant")) || t.contains(QLatin1String("-tw")) ||
                             t.contains(QLatin1String("-hk")) || t.contains(QLatin1String("-mo"));
    // "zh-hant-hk" and "zh-tw" give "zh-T"; any other Chinese tag, such as "zh-sg", gives "zh-CN".
    return QLatin1String(traditional ? "zh-T" : "zh-CN");
  }
  // The others by their language alone: "en-GB" is our English, "pt-BR" our Portuguese.
  const QString lang = t.section('-', 0, 0);
  for (const Language& l : kAll) {
    const QString code = QLatin1String(l.code);
    // Chinese rows are skipped here. "de-at" gives lang "de", which matches the row "de".
    if (!code.startsWith(QLatin1String("zh")) && code.section('-', 0, 0) == lang) return code;
  }
  // A tag such as "ko-kr" matches no row.
  return {};
}

}  // namespace languages
