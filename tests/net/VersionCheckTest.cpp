/*
 * Tests VersionCheck against the local HTTP peer, where the first path segment of the API base
 * picks a server scenario such as v1.6, force, error or stall. Host records each UI call
 * VersionCheck makes and keeps the alert's callback, so a test can press a button later. The
 * fixture also records the busy and hide notifications. check() points the vendor API base at a
 * scenario, starts webVersion() and pumps events until the host hears something. compareVersions
 * and the path with no vendor server configured are tested directly.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrlQuery>

#include "common/HttpPeer.h"
#include "core/AppSession.h"
#include "core/UserData.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "net/VersionCheck.h"

namespace {

// The alert callback is kept and later called with a button index: 0 for update now, 1 for cancel.
struct Host : VersionCheckHost {
  QStringList calls;
  QString alertMessage;
  QStringList alertButtons;
  std::function<void(int)> answer;
  QList<QUrl> opened;
  void showNoNetwork() override { calls << "noNetwork"; }
  void showNetworkError(const QString& m) override { calls << "networkError:" + m; }
  void showUpdateAlert(const QString& message, const QStringList& buttons,
                       std::function<void(int)> a) override {
    calls << "updateAlert";
    alertMessage = message;
    alertButtons = buttons;
    answer = std::move(a);
  }
  void showLastVersion() override { calls << "lastVersion"; }
  void setStartButtonEnable(bool e) override { calls << QString("start:%1").arg(e); }
  void openUrl(const QUrl& url) override { opened << url; }
};

class VersionCheckTest : public ::testing::Test {
 protected:
  // The signing key matches what the peer checks. The version model is reset so no earlier test's
  // result remains, and the observers record each busy title and each hide as notices.
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    qputenv("TROVELA_SIGNING_KEY", HttpPeer::kSigningKey);
    AppSession::shared().setVersionModel(nullptr);
    messages = NotificationCenter::defaultCenter().addObserver(
        notification::kMessage,
        [this](const Notification& n) { notices << "busy:" + n.object.value<MBInfoModel>().title; });
    hides = NotificationCenter::defaultCenter().addObserver(
        notification::kHideMessage, [this](const Notification&) { notices << "hide"; });
  }
  // The observers capture this, so they are removed before the fixture is destroyed.
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(messages);
    NotificationCenter::defaultCenter().removeObserver(hides);
  }
  // Runs one check against a scenario of the stand-in until the host has been told something.
  void check(const QString& scenario, bool fromMenu = false) {
    qputenv("TROVELA_VENDOR_API_BASE", (peer.base() + scenario + "/v2/api/apps/").toUtf8());
    host.calls.clear();
    versionCheck.setShowVersionResult(fromMenu);
    versionCheck.webVersion();
    ASSERT_TRUE(processEventsUntil([&] { return !host.calls.isEmpty(); }, std::chrono::seconds(10)))
        << scenario.toStdString();
    // One more pass of the event loop, so calls that follow the first one, such as the hide notice
    // or "lastVersion", are recorded too.
    QCoreApplication::processEvents();
  }
  HttpPeer peer{QDir(scratchDir()).filePath("http.log")};
  Host host;
  VersionCheck versionCheck{&host};
  QStringList notices;
  NotificationCenter::Token messages = 0, hides = 0;
};

// The result is -1, 0 or 1. Missing parts count as zero ("1.5" equals "1.5.0"), parts compare as
// numbers (1.10 is above 1.5), and surrounding spaces are ignored. An empty or non-numeric version
// ranks below 1.5, and "1.6beta" reads as above it.
TEST(VersionCompare, DotSeparatedNumbersPartByPart) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {{"1.5", "1.6", -1},   {"1.5", "1.5", 0},      {"1.5", "1.4", 1},  {"1.5", "1.10", -1},
               {"1.5", "1.5.0", 0},  {"1.5", "", 1},         {"1.5", "abc", 1},  {"1.5", "2", -1},
               {"1.5", "1.5.1", -1}, {"1.5", "1.6beta", -1}, {"1.5", " 1.5 ", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(VersionCheck::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// The POST form carries the app name, device type, machine id, host name and an x.y.z system
// version. The device is fully decoded because a host name may contain encoded characters. The
// request path is the scenario prefix followed by versionInfo.
TEST_F(VersionCheckTest, TheRequestCarriesTheMachineAndSystem) {
  check("v1.5");
  const QUrlQuery form(peer.requests().last().value("body").toString());
  EXPECT_EQ(form.queryItemValue("name"), "trovelamac");
  EXPECT_EQ(form.queryItemValue("device_type"), "mac");
  EXPECT_EQ(form.queryItemValue("device_token"), userdata::machineId().value_or(""));
  EXPECT_EQ(form.queryItemValue("device", QUrl::FullyDecoded), QSysInfo::machineHostName());
  EXPECT_TRUE(
      QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(form.queryItemValue("device_version")).hasMatch());
  EXPECT_EQ(peer.requests().last().value("path").toString(), "/v1.5/v2/api/apps/versionInfo");
  EXPECT_EQ(notices, (QStringList{"busy:" + Localizer::shared().text("check_version"), "hide"}));
}

// Server versions 1.6 and 1.10 offer an update. Versions 1.5 and 1.4, and an answer without a
// version, only enable start.
TEST_F(VersionCheckTest, OutcomesByServerVersion) {
  const struct {
    const char* scenario;
    bool offered;
  } cases[] = {{"v1.6", true}, {"v1.5", false}, {"v1.4", false}, {"nover", false}, {"v1.10", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    check(c.scenario);
    if (c.offered) {
      EXPECT_EQ(host.calls, QStringList{"updateAlert"});
      EXPECT_EQ(host.alertButtons,
                (QStringList{Localizer::shared().text("update_now"), Localizer::shared().text("cancel")}));
      EXPECT_TRUE(host.alertMessage.startsWith("Trovela "));
      host.answer(1);  // "cancel": the wizard may start
      EXPECT_EQ(host.calls.last(), "start:1");
      EXPECT_TRUE(host.opened.isEmpty());
    } else {
      EXPECT_EQ(host.calls, QStringList{"start:1"});  // the start-up check says nothing more
    }
    // Every outcome stores a version model whose driver_url points at the peer's files/ folder.
    ASSERT_TRUE(AppSession::shared().versionModel());
    EXPECT_EQ(AppSession::shared().versionModel()->driver_url, peer.base() + "files/");
  }
  // Answering 0 (update now) opens the download page and still enables start.
  host.opened.clear();
  check("v1.6");
  host.answer(0);
  EXPECT_EQ(host.opened, QList<QUrl>{QUrl("https://example.invalid/download")});
  EXPECT_EQ(host.calls.last(), "start:1");
}

// A forced update offers only "update now". Even after the answer, start is never enabled.
TEST_F(VersionCheckTest, ACompulsoryUpdateHasOneButtonAndNeverEnablesStart) {
  check("force");
  EXPECT_EQ(host.alertButtons, QStringList{Localizer::shared().text("update_now")});
  host.answer(0);
  EXPECT_EQ(host.opened.size(), 1);
  EXPECT_FALSE(host.calls.contains("start:1"));
}

// A menu check that finds no newer version enables start, says "lastVersion" once, and clears the
// flag so later checks stay silent.
TEST_F(VersionCheckTest, AMenuCheckThatFindsNothingNewSaysSoOnce) {
  check("v1.5", true);
  EXPECT_EQ(host.calls, (QStringList{"start:1", "lastVersion"}));
  EXPECT_FALSE(versionCheck.showVersionResult());
}

// The server's error message is shown as a network error, and the raw error_message is written to
// the log.
TEST_F(VersionCheckTest, ErrorAnswersAndFailures) {
  check("error", true);
  EXPECT_EQ(host.calls, QStringList{"networkError:Service paused"});
  EXPECT_TRUE(versionCheck.showVersionResult());  // kept until a check succeeds
  Logger::shared().flush();
  QFile log(Logger::shared().currentLogFilePath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("\"error_message\":\"Service paused\""));

  // A server that answers, but with no version record, is not a missing network.
  const struct {
    const char* scenario;
    QString status;
  } unusable[] = {{"html", "502"}, {"garbage", "200"}, {"huge", "200"}};
  for (const auto& c : unusable) {
    SCOPED_TRACE(c.scenario);
    notices.clear();
    check(c.scenario);
    EXPECT_EQ(host.calls, QStringList{"networkError:" +
                                      localized("update_server_unusable").replace("{status}", c.status)});
    EXPECT_EQ(notices.last(), "hide");
    EXPECT_EQ(AppSession::shared().versionModel(), nullptr);
  }

  // A server that says nothing at all is given up after the transfer timeout.
  ScopedEnv quick("TROVELA_HTTP_TIMEOUT", "1");
  check("stall");
  EXPECT_EQ(host.calls, QStringList{"networkError:" + localized("server_timeout").replace("{seconds}", "1")});
  EXPECT_EQ(notices.last(), "hide");
}

// With an empty vendor base no request is sent, and the model is filled from TROVELA_DRIVER_URL
// and TROVELA_SITE_URL. The host calls are checked right after webVersion() returns, with no event
// pumping, and no busy notice appears.
TEST_F(VersionCheckTest, WithoutAVendorServerNothingIsSentAndStartIsEnabled) {
  qputenv("TROVELA_VENDOR_API_BASE", "");
  qputenv("TROVELA_DRIVER_URL", "https://downloads.example.invalid/");
  qputenv("TROVELA_SITE_URL", "https://site.example.invalid");
  const auto before = peer.requests().size();
  versionCheck.setShowVersionResult(true);
  versionCheck.webVersion();
  EXPECT_EQ(host.calls, (QStringList{"start:1", "lastVersion"}));
  EXPECT_EQ(peer.requests().size(), before);
  ASSERT_TRUE(AppSession::shared().versionModel());
  EXPECT_EQ(AppSession::shared().versionModel()->driver_url, "https://downloads.example.invalid/");
  EXPECT_EQ(AppSession::shared().versionModel()->help_url, "https://site.example.invalid");
  EXPECT_TRUE(notices.isEmpty());
}

}  // namespace
