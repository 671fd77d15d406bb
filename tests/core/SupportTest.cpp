/*
 * Checks the support layer. cformat and numberText must write a full stop as decimal separator
 * under locales that use a comma. Resources takes its root from TROVELA_RESOURCE_DIR first, else
 * from the build tree. Settings lets the environment replace built-in values and keeps user values
 * under the config folder. SerialQueue runs tasks in order on one thread other than the caller's
 * and finishes them before its destructor returns.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>

#include <clocale>
#include <thread>

#include "common/TestSupport.h"
#include "core/BuildConfig.h"
#include "core/Format.h"
#include "core/Resources.h"
#include "core/SerialQueue.h"
#include "core/Settings.h"

namespace {

// Numbers in texts must not follow the user's locale. Switch both the C
// library's and Qt's default locale to ones with a decimal comma.
class ForeignLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // setlocale returns null for a locale that is not installed; the assertion stops the test
    // instead of letting it pass under the C locale.
    ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
        << GetParam() << " is not installed (scripts/install-deps.sh installs locales-all)";
    // Qt takes the name without its encoding, so "de_DE.UTF-8" becomes "de_DE".
    QLocale::setDefault(QLocale(QString::fromLatin1(GetParam()).section('.', 0, 0)));
    // The locale really writes a comma, or this test proves nothing.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");
  }
  // Both locales go back to C so that later tests are not run under a comma locale.
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
  }
};

TEST_P(ForeignLocale, FormattedNumbersKeepTheFullStop) {
  // The comma in the format is literal text; only the decimal separators are checked.
  EXPECT_EQ(cformat("%.5f,%.5f", 48.8566, 2.3522), "48.85660,2.35220");
  EXPECT_EQ(cformat("%f", -0.5), "-0.500000");
  EXPECT_EQ(cformat("%.1fkm", 12.25), "12.2km");  // printf's rounding of an exact tie
  EXPECT_EQ(cformat("%s %d", "\xc3\xa9t\xc3\xa9", 3), QString::fromUtf8("\xc3\xa9t\xc3\xa9 3"));
  // A width of 300 pads "2.5" with zeros to 300 characters, that is 296 zeros then "02.5".
  EXPECT_EQ(cformat("%0300.1f", 2.5), QString(296, '0') + "02.5");  // longer than the small buffer
  EXPECT_EQ(numberText(48.8566), "48.8566");
  EXPECT_EQ(numberText(0.00001), "0.00001");  // never an exponent
  // Large values are written out in full digits, again without an exponent.
  EXPECT_EQ(numberText(1e21), "1000000000000000000000");
}

// Every ForeignLocale test runs once per listed locale.
INSTANTIATE_TEST_SUITE_P(Locales, ForeignLocale,
                         ::testing::Values("de_DE.UTF-8", "fr_FR.UTF-8", "pt_BR.UTF-8"));

TEST(Resources, EnvironmentVariableComesFirst) {
  const QByteArray saved = qgetenv("TROVELA_RESOURCE_DIR");
  qputenv("TROVELA_RESOURCE_DIR", "/opt/elsewhere/");
  // The root drops the variable's trailing slash.
  EXPECT_EQ(Resources::root(), "/opt/elsewhere");
  EXPECT_EQ(Resources::path("maphtml/index.html"), "/opt/elsewhere/maphtml/index.html");
  // The variable wins even when its folder lacks the file, so exists reports false.
  EXPECT_FALSE(Resources::exists("iostype.json"));
  qputenv("TROVELA_RESOURCE_DIR", saved);
  // With the saved value back, the real resource files are found again.
  EXPECT_TRUE(Resources::exists("iostype.json"));
  EXPECT_TRUE(Resources::exists("i18n/en-US.json"));
}

TEST(Resources, BuildTreeBeforeInstallPrefixWhenNoVariable) {
  const QByteArray saved = qgetenv("TROVELA_RESOURCE_DIR");
  qunsetenv("TROVELA_RESOURCE_DIR");
  // The build tree's folder exists while the tests run.
  EXPECT_EQ(Resources::root(), QString::fromUtf8(buildconfig::kBuildResourceDir));
  qputenv("TROVELA_RESOURCE_DIR", saved);
}

TEST(Settings, EnvironmentReplacesTheBuiltInValueEvenWhenEmpty) {
  // Read before any override, to compare once the variable is gone again.
  const QString builtIn = Settings::config("TROVELA_MAP_API_BASE");
  qputenv("TROVELA_MAP_API_BASE", "http://127.0.0.1:9/REST/v1/");
  EXPECT_EQ(Settings::config("TROVELA_MAP_API_BASE"), "http://127.0.0.1:9/REST/v1/");
  qputenv("TROVELA_MAP_API_BASE", "");
  // An empty variable still replaces the built-in value instead of falling back to it.
  EXPECT_EQ(Settings::config("TROVELA_MAP_API_BASE"), "");
  qunsetenv("TROVELA_MAP_API_BASE");
  EXPECT_EQ(Settings::config("TROVELA_MAP_API_BASE"), builtIn);
  // An unknown name yields an empty text.
  EXPECT_EQ(Settings::config("NOT_A_SETTING"), "");
}

TEST(Settings, UserDefaultsLiveInTheConfigFolder) {
  Settings::setValue("probe", 7);
  // Written out before the store's path is checked.
  Settings::sync();
  EXPECT_TRUE(Settings::storePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
  EXPECT_EQ(Settings::value("probe").toInt(), 7);
  Settings::remove("probe");
  // A removed key reads back as an invalid QVariant.
  EXPECT_FALSE(Settings::value("probe").isValid());
}

TEST(SerialQueue, RunsInQueueOrderOnOneThreadAndDrainsOnDestruction) {
  std::vector<int> order;
  std::thread::id first, other;
  {
    SerialQueue queue("test.queue");
    EXPECT_EQ(queue.label(), "test.queue");
    for (int i = 0; i < 50; ++i) {
      // Task 0 records its thread; any later task on a different thread records that one in other.
      queue.async([&, i] {
        if (i == 0)
          first = std::this_thread::get_id();
        else if (std::this_thread::get_id() != first)
          other = std::this_thread::get_id();
        order.push_back(i);
      });
    }
    int seen = -1;
    // sync runs after the 50 queued tasks, so it sees all of them.
    queue.sync([&] { seen = static_cast<int>(order.size()); });
    EXPECT_EQ(seen, 50);
    queue.async([&] { queue.sync([&] { order.push_back(99); }); });  // sync from inside runs inline
  }
  // Fifty tasks plus the 99 pushed by the nested sync, which the destructor waited for.
  EXPECT_EQ(order.size(), 51u);
  EXPECT_EQ(order.back(), 99);
  // other never set means all tasks ran on first's thread.
  EXPECT_EQ(other, std::thread::id());
  EXPECT_NE(first, std::this_thread::get_id());
}

}  // namespace
