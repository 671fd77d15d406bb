// The wizard, popup and map pages in the real web engine, as a person meets
// them: the wizard's links are reached with Tab and followed with Enter, a
// connection that failed says so and keeps its reason, and no screen shows
// English in another of the nine languages.

#include <QDialog>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "common/WebEngineSetup.h"
#include "core/Languages.h"
#include "core/Localizer.h"
#include "core/Resources.h"
#include "map/WebEnginePage.h"
#include "mapscreen/MapView.h"
#include "ui/PopupWindow.h"
#include "ui/ConnectionWizard.h"

// In sanitizer builds: the web engine's own Chromium code mixes allocation
// sizes inside libQt6WebEngineCore (not ours).
extern "C" const char* trovela_asan_options() {
  return "new_delete_type_mismatch=0";
}

namespace {

QVariant evaluate(WebEnginePage& page, const QString& expression) {
  struct Answer {
    QVariant value;
    bool done = false;
  };
  auto answer = std::make_shared<Answer>();
  page.view()->page()->runJavaScript(expression, [answer](const QVariant& v) {
    answer->value = v;
    answer->done = true;
  });
  processEventsUntil([&] { return answer->done; }, std::chrono::seconds(20));
  return answer->value;
}

// Loads one of the program's pages at `address` and waits until `ready` (an
// expression) is true in it.
bool loadPage(WebEnginePage& page, const QString& file, const QString& query, const QString& ready) {
  page.load(QUrl(QUrl::fromLocalFile(Resources::path(file)).toString() + query));
  return processEventsUntil([&] { return page.isLoaded() && evaluate(page, ready).toBool(); },
                            std::chrono::seconds(60));
}

// Every text a person can see in `root` (a selector), and the texts of the
// attributes a person reads (placeholder, tooltip, label), one per entry.
const char* kVisibleTexts = R"JS(
(function (selector) {
  var root = document.querySelector(selector), out = [];
  if (!root) return out;
  var walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (var n = walk.nextNode(); n; n = walk.nextNode()) {
    var t = n.nodeValue.trim(), el = n.parentElement;
    if (!t || !el || el.closest("script,style") || !el.getClientRects().length) continue;
    if (getComputedStyle(el).visibility === "hidden") continue;
    out.push(t);
  }
  root.querySelectorAll("[placeholder],[title],[aria-label]").forEach(function (el) {
    if (!el.getClientRects().length) return;
    ["placeholder", "title", "aria-label"].forEach(function (a) {
      var v = (el.getAttribute(a) || "").trim();
      if (v) out.push(v);
    });
  });
  return out;
})
)JS";

QStringList visibleTexts(WebEnginePage& page, const QString& selector) {
  return evaluate(page, QStringLiteral("%1(\"%2\")").arg(QLatin1String(kVisibleTexts), selector))
      .toStringList();
}

// Names (of the program, of products, of settings and files), units and
// numbers read the same in every language; so may a text made only of them.
bool namesAndNumbersOnly(QString text) {
  static const QRegularExpression kRemove(QStringLiteral(
      R"((\S+://\S+)|(\{[a-z_]+\})|(TROVELA_[A-Z_]+)|([\w.-]+\.(dmg|signature|apk|json|gpx)\b))"
      R"(|\b(Trovela|OpenStreetMap|Leaflet|iPhone|iPad|iOS|Android|USB|Wi-Fi|GPX|adb|sudo|LT|RT|A|B|OK)\b)"
      R"(|(km/h|m/s|\bkm\b|\bmin\b|\bm\b|\bs\b))"));
  text.remove(kRemove);
  for (const QChar c : text)
    if (c.isLetter()) return false;
  return true;
}

// Words a language writes exactly as English does, as its own words (not
// English left over): Spanish and Italian "No", the Italian "Password", the
// French "Distance".
bool ownWordOfTheLanguage(const QString& code, const QString& text) {
  static const QMultiHash<QString, QString> kOwn = {
      {"es", "No"}, {"it", "No"}, {"it", "Password"}, {"fr", "Distance"}};
  return kOwn.contains(code, text);
}

// Texts of `shown` that read as in English (`english`), where the language
// has words of its own.
QStringList englishLeft(const QString& code, const QStringList& shown, const QStringList& english) {
  QStringList left;
  for (const QString& t : shown)
    if (english.contains(t) && !namesAndNumbersOnly(t) && !ownWordOfTheLanguage(code, t)) left << t;
  left.removeDuplicates();
  return left;
}

// Every text of a page's table (nested, by key path) in `code` that is the
// same as the English one.
QStringList tableEnglishLeft(WebEnginePage& page, const QString& table, const QString& code) {
  const QVariantMap same = evaluate(page, QStringLiteral(R"JS(
(function (t, code) {
  var out = {};
  function walk(en, other, path) {
    Object.keys(en).forEach(function (k) {
      var p = path ? path + "." + k : k;
      if (typeof en[k] === "string") { if (other && other[k] === en[k]) out[p] = en[k]; }
      else walk(en[k], other ? other[k] : undefined, p);
    });
  }
  walk(t["en-US"], t[code], "");
  return out;
})(%1, "%2"))JS")
                                              .arg(table, code))
                               .toMap();
  QStringList left;
  for (auto it = same.begin(); it != same.end(); ++it) {
    const QString text = it.value().toString();
    if (!namesAndNumbersOnly(text) && !ownWordOfTheLanguage(code, text)) left << it.key() + "=" + text;
  }
  return left;
}

// The wizard's screens and the page calls that show them; the failed
// connecting screen is shown with a reason made of a number.
const std::pair<const char*, const char*> kWizardScreens[] = {
    {"welcome", "app_InitWelcome()"},
    {"waiting", "app_InitConnectWait()"},
    {"help", "app_InitConnectWait(); document.querySelector('#s2 a[data-post=CallbackConnectHelp]').click()"},
    {"list",
     "app_InitDeviceList(); app_AddDevice('iPhone [00008101]','apple','2');"
     "app_AddDevice('Android [5800]','android','0')"},
    {"connecting", "app_InitConnect('apple'); app_SetProcess('40.00')"},
    {"connecting failed", "app_InitConnect('apple'); addLsString('connectError','404')"},
    {"android trust", "app_InitAndroidTrust()"},
    {"installing", "app_InitInstallApk()"},
    {"usb debugging", "app_InitUsbDebug()"},
    {"installed", "app_InitOpenApk()"},
    {"install failed", "app_InitInstallApkError()"},
};

// ---------------------------------------------------------------- links

struct NoHost : WizardDelegate {
  void wizardDone() override {}
  void checkScreen() override {}
  void showPopup(popup::Type, int, int) override {}
};

TEST(WizardPage, EveryLinkIsReachedWithTabAndFollowedWithEnter) {
  WebEnginePage page(ConnectionWizard::messageNames());
  page.view()->resize(1100, 680);
  page.view()->show();
  ASSERT_TRUE(loadPage(page, "html/ui.html", "?l=en-US", "typeof app_InitWelcome === 'function'"));
  QStringList posted;
  QObject::connect(&page, &WebPage::scriptMessage,
                   [&](const QString& name, const QVariant&) { posted << name; });
  struct Case {
    const char* screen;
    const char* show;
    QStringList links;  // the messages of the screen's links, in page order
  } cases[] = {
      {"welcome", "app_InitWelcome()", {"CallbackWelcomeDis"}},
      {"waiting",
       "app_InitConnectWait()",
       {"CallbackConnectWaitWifi", "CallbackConnectHelp", "CallbackBeforeUsbDebug", "CallbackToHome"}},
      {"device list",
       "app_InitDeviceList()",
       {"CallbackDeviceListDisplay", "CallbackDeviceListWifi", "CallbackToHome"}},
      {"android trust", "app_InitAndroidTrust()", {"CallbackBeforeUsbDebug"}},
      {"install failed",
       "app_InitInstallApkError(); addLsString('more_help','More help')",
       {"CallbackBeforeUsbDebug"}},
  };
  QWidget* keys = page.view()->focusProxy() ? page.view()->focusProxy() : page.view();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    evaluate(page,
             QString::fromLatin1(c.show) + "; document.activeElement && document.activeElement.blur(); true");
    keys->setFocus();
    // Tab through the screen: every link of it is reached, in order. The
    // engine moves the focus a moment after the key: each press is looked at
    // once the focus has moved (or a moment has passed, at the page's end).
    QStringList reached;
    const QString where = QStringLiteral(
        "(function () { var e = document.activeElement;"
        "  return (e ? e.tagName + ':' + Array.prototype.indexOf.call(document.querySelectorAll('*'), e) : "
        "'') + '|' +"
        "    (e && e.tagName === 'A' && e.closest('.screen.active') ? e.dataset.post : ''); })()");
    QString before = evaluate(page, where).toString();
    for (int i = 0; i < 24; ++i) {
      QTest::keyClick(keys, Qt::Key_Tab);
      QString now;
      processEventsUntil([&] { return (now = evaluate(page, where).toString()) != before; },
                         std::chrono::milliseconds(500));
      before = now;
      const QString focused = now.section('|', 1);
      if (!focused.isEmpty() && !reached.contains(focused)) reached << focused;
    }
    // (Tab starts from wherever the last screen's focus was: the order may turn.)
    QStringList expected = c.links;
    reached.sort();
    expected.sort();
    EXPECT_EQ(reached, expected);
    // Enter on the last link follows it.
    evaluate(page, QStringLiteral(
                       "(function () { var l = document.querySelectorAll('.screen.active a');"
                       "  l[l.length - 1].focus(); return document.activeElement === l[l.length - 1]; })()"));
    posted.clear();
    QTest::keyClick(keys, Qt::Key_Return);
    EXPECT_TRUE(processEventsUntil([&] { return posted.contains(c.links.last()); }, std::chrono::seconds(10)))
        << posted.join(' ').toStdString();
    // Following it never leaves the program's page.
    EXPECT_TRUE(page.view()->url().path().endsWith("html/ui.html"))
        << page.view()->url().toString().toStdString();
  }
}

// ---------------------------------------------------------------- failed connection

TEST(WizardPage, AFailedConnectionSaysSoStopsItsAnimationAndOffersTryAgainOnlyWhenItCanHelp) {
  WebEnginePage page(ConnectionWizard::messageNames());
  page.view()->resize(1100, 680);
  page.view()->show();
  ASSERT_TRUE(loadPage(page, "html/ui.html", "?l=en-US", "typeof app_InitConnect === 'function'"));
  const QString state = R"JS((function () {
    var s = document.getElementById("s5"), shown = function (el) { return !!el.getClientRects().length; };
    var spinner = s.querySelector(".spinner"), bar = s.querySelector(".progress"), retry = s.querySelector(".retry");
    var anim = shown(spinner) && getComputedStyle(spinner).animationName !== "none";
    return [s.querySelector("h2").textContent, anim ? "spinning" : "still", shown(bar) ? "bar" : "no bar",
            shown(retry) ? "retry" : "no retry", shown(document.getElementById("connectError")) ? "reason" : "no reason"].join("|");
  })())JS";
  const QString title = evaluate(page, "UI_TEXTS['en-US'].connectTitle").toString();
  const QString failed = evaluate(page, "UI_TEXTS['en-US'].connectFailedTitle").toString();
  ASSERT_FALSE(failed.isEmpty());
  struct Case {
    const char* name;
    const char* calls;
    QString expected;
  } cases[] = {
      {"working", "app_InitConnect('apple'); app_SetProcess('55.00')",
       title + "|spinning|bar|no retry|no reason"},
      {"failed, a retry can help",
       "app_SetProcess('100.00'); addLsString('connectError','The iPhone does not answer.')",
       failed + "|still|no bar|retry|reason"},
      {"failed, nothing changed yet", "addLsString('connectError','refused'); app_SetRetryEnable(0)",
       failed + "|still|no bar|no retry|reason"},
      {"the files changed", "app_SetRetryEnable(1)", failed + "|still|no bar|retry|reason"},
      {"try again clears the reason", "addLsString('connectError','')",
       title + "|spinning|bar|no retry|no reason"},
      {"failed again, then a new start",
       "addLsString('connectError','x'); app_SetRetryEnable(0); app_InitConnect('apple')",
       title + "|spinning|bar|no retry|no reason"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    evaluate(page, QString::fromLatin1(c.calls));
    EXPECT_EQ(evaluate(page, state).toString(), c.expected);
  }
}

// ---------------------------------------------------------------- languages

TEST(Languages, NoScreenShowsEnglishWhereItsLanguageHasWordsOfItsOwn) {
  WebEnginePage wizard(ConnectionWizard::messageNames());
  WebEnginePage popup(PopupWindow::messageNames());
  WebEnginePage map(MapView::messageNames(), QVariantMap{{"tileUrl", ""}});
  for (WebEnginePage* p : {&wizard, &popup, &map}) {
    p->view()->resize(1280, 720);
    p->view()->show();
  }
  // What each screen shows in a language: screen name -> texts.
  auto walk = [&](const QString& code) {
    QHash<QString, QStringList> shown;
    EXPECT_TRUE(loadPage(wizard, "html/ui.html", "?l=" + code, "typeof app_InitWelcome === 'function'"));
    for (const auto& [name, call] : kWizardScreens) {
      evaluate(wizard, QString::fromLatin1(call));
      shown["wizard " + QString::fromLatin1(name)] = visibleTexts(wizard, ".screen.active");
    }
    EXPECT_TRUE(
        loadPage(popup, "html/popup.html", "?l=" + code + "&links=1", "typeof app_InitAbout === 'function'"));
    for (int type = 0; type <= 10; ++type) {
      evaluate(popup, PopupWindow::pageCall(popup::Type{type}));
      shown["popup " + QString::number(type)] = visibleTexts(popup, "body")
                                                << evaluate(popup, "document.title").toString();
    }
    EXPECT_TRUE(loadPage(map, "maphtml/index.html", "?l=" + code, "typeof addMarker === 'function'"));
    shown["map"] = visibleTexts(map, "body");
    return shown;
  };
  const QHash<QString, QStringList> english = walk("en-US");
  ASSERT_FALSE(english.value("wizard welcome").isEmpty());
  ASSERT_FALSE(english.value("map").isEmpty());
  for (const QString& code : Localizer::languageCodes()) {
    if (code == "en-US") continue;
    SCOPED_TRACE(code.toStdString());
    const QHash<QString, QStringList> shown = walk(code);
    for (auto it = english.begin(); it != english.end(); ++it) {
      EXPECT_FALSE(shown.value(it.key()).isEmpty()) << it.key().toStdString() << " shows nothing";
      EXPECT_EQ(englishLeft(code, shown.value(it.key()), it.value()), QStringList())
          << it.key().toStdString();
    }
    // Texts of states the walk does not reach: the pages' tables and the
    // program's own (menus, dialogs, messages, texts it pushes to the pages).
    EXPECT_EQ(tableEnglishLeft(wizard, "UI_TEXTS", code), QStringList());
    EXPECT_EQ(tableEnglishLeft(popup, "POPUP_TEXTS", code), QStringList());
    EXPECT_EQ(tableEnglishLeft(map, "TEXTS", code), QStringList());
    const auto table = Localizer::loadTable(code), en = Localizer::loadTable("en-US");
    QStringList nativeLeft;
    for (auto it = en.begin(); it != en.end(); ++it)
      if (it.key() != "lag" && it.key() != "culture" && table.value(it.key()) == it.value() &&
          !namesAndNumbersOnly(it.value()) && !ownWordOfTheLanguage(code, it.value()))
        nativeLeft << it.key() + "=" + it.value();
    EXPECT_EQ(nativeLeft, QStringList());
  }
}

TEST(Languages, TheRuleForNamesAndNumbers) {
  struct Case {
    const char* text;
    bool namesAndNumbers;
  } cases[] = {{"USB", true},
               {"Wi-Fi", true},
               {"km/h", true},
               {"18.7 min", true},
               {"Trovela", true},
               {"iPhone [00008101]", true},
               {"Controller", false},
               {"Home", false},
               {"Website", false},
               {"Left stick 0, 0", false},
               {"{name} ausblenden", false},
               {"inject.dmg", true},
               {"TROVELA_DISK_IMAGE_URL", true}};
  for (const Case& c : cases) EXPECT_EQ(namesAndNumbersOnly(c.text), c.namesAndNumbers) << c.text;
}

}  // namespace
