// The map's group of phones as it keeps its members: which phones may join,
// joins that fail, come late or meet a phone that left, who takes the map's
// place; and its list on the map.

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <map>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "core/DeviceRegistry.h"
#include "core/Localizer.h"
#include "mapscreen/GroupPanel.h"
#include "mapscreen/PhoneGroup.h"

namespace {

DeviceRef record(DeviceModel::Type type, const QString& udid,
                 DeviceModel::ConnectType connect = DeviceModel::kUSB,
                 DeviceModel::IosType ios = DeviceModel::kBefore17) {
  auto d = std::make_shared<DeviceModel>();
  d->setType(type);
  d->setUdid(udid);
  d->setConnectType(connect);
  if (type == DeviceModel::kIOS) d->setIosType(ios);
  return d;
}

// The registry's phones and the map's own for one test.
struct Attached {
  Attached(std::vector<DeviceRef> devices, DeviceRef own) {
    DeviceRegistry::shared().setDevices(std::move(devices));
    DeviceRegistry::shared().setRunDevice(std::move(own));
  }
  ~Attached() {
    DeviceRegistry::shared().setDevices({});
    DeviceRegistry::shared().setRunDevice(nullptr);
  }
};

QStringList udids(const std::vector<DeviceRef>& devices) {
  QStringList list;
  for (const DeviceRef& d : devices) list << d->udid();
  return list;
}

}  // namespace

TEST(PhoneGroup, OnlyPhonesNotOnTheMapYetMayJoinOnce) {
  const DeviceRef own = record(DeviceModel::kIOS, "OWN");
  const DeviceRef ownByWifi = record(DeviceModel::kIOS, "OWN", DeviceModel::kWiFi);
  const DeviceRef other = record(DeviceModel::kIOS, "OTHER");
  const DeviceRef otherByWifi = record(DeviceModel::kIOS, "OTHER", DeviceModel::kWiFi);
  const DeviceRef android = record(DeviceModel::kAndroid, "R58");
  const Attached attached({own, ownByWifi, other, otherByWifi, android}, own);
  PhoneGroup group;
  // The map's phone by either connection is not offered; a phone on both is offered once.
  EXPECT_EQ(udids(group.candidates()), (QStringList{"OTHER", "R58"}));
  group.setJoiner([](const DeviceRef&, std::function<void(const Result<void>&)>) {});  // stays connecting
  group.add(android);
  group.add(android);
  group.add(own);
  group.add(otherByWifi);
  group.add(other);  // the same phone as the Wi-Fi record already joining
  ASSERT_EQ(group.members().size(), 2u);
  EXPECT_EQ(group.members()[0]->state, PhoneGroup::State::kConnecting);
  EXPECT_TRUE(group.candidates().empty());
  group.remove(android);
  EXPECT_EQ(udids(group.candidates()), QStringList{"R58"});
}

TEST(PhoneGroup, AFailedJoinSaysWhyAndALateAnswerForAPhoneThatLeftChangesNothing) {
  const DeviceRef own = record(DeviceModel::kIOS, "OWN");
  const DeviceRef phone = record(DeviceModel::kAndroid, "R58");
  const Attached attached({own, phone}, own);
  PhoneGroup group;
  int changes = 0;
  QObject::connect(&group, &PhoneGroup::changed, [&] { ++changes; });
  std::vector<std::function<void(const Result<void>&)>> answers;
  group.setJoiner(
      [&](const DeviceRef&, std::function<void(const Result<void>&)> done) { answers.push_back(done); });

  // The join fails: the list says why; no positions go to it.
  group.add(phone);
  ASSERT_EQ(answers.size(), 1u);
  answers[0](Failure{Failure::Kind::kNeedsUser, "allow debugging"});
  const PhoneGroup::Member& m = *group.members()[0];
  EXPECT_EQ(m.state, PhoneGroup::State::kFailed);
  EXPECT_EQ(PhoneGroup::stateText(m), localized("group_failed").replace("{why}", "allow debugging"));
  group.send(*MapPoint::fromValues(1, 2));
  EXPECT_EQ(m.dispatch, nullptr);

  // Taken out and added again; it leaves while joining, and the join's
  // answer comes after: it stays gone.
  group.remove(phone);
  EXPECT_TRUE(group.members().empty());
  group.add(phone);
  ASSERT_EQ(answers.size(), 2u);
  DeviceRegistry::shared().setDevices({own});
  group.checkPresence();
  EXPECT_EQ(group.member("R58")->state, PhoneGroup::State::kGone);
  answers[1](Result<void>{});
  EXPECT_EQ(group.member("R58")->state, PhoneGroup::State::kGone);
  EXPECT_EQ(group.member("R58")->dispatch, nullptr);

  // Back as a new record: it joins again, and that join's answer counts.
  const DeviceRef back = record(DeviceModel::kAndroid, "R58");
  DeviceRegistry::shared().setDevices({own, back});
  group.checkPresence();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(group.member("R58")->device, back);
  answers[2](Result<void>{});
  EXPECT_EQ(group.member("R58")->state, PhoneGroup::State::kReady);
  EXPECT_NE(group.member("R58")->dispatch, nullptr);
  EXPECT_GT(changes, 6);
  group.closeAll();
  EXPECT_EQ(group.member("R58")->dispatch, nullptr);
}

TEST(PhoneGroup, OnlyAReadyAttachedMemberTakesThePlaceOfTheMapsPhone) {
  const DeviceRef own = record(DeviceModel::kIOS, "OWN");
  const DeviceRef joining = record(DeviceModel::kAndroid, "JOINING");
  const DeviceRef ready = record(DeviceModel::kAndroid, "READY");
  const Attached attached({own, joining, ready}, own);
  PhoneGroup group;
  std::map<QString, std::function<void(const Result<void>&)>> answers;
  group.setJoiner(
      [&](const DeviceRef& d, std::function<void(const Result<void>&)> done) { answers[d->udid()] = done; });
  group.add(joining);
  group.add(ready);
  answers["READY"](Result<void>{});
  // Ready, but its record went with the map's phone (the same hub unplugged).
  DeviceRegistry::shared().setDevices({joining});
  EXPECT_EQ(group.takeOver(own), nullptr);
  EXPECT_EQ(DeviceRegistry::shared().runDevice(), own) << "nothing changes";
  EXPECT_EQ(group.members().size(), 2u);

  DeviceRegistry::shared().setDevices({joining, ready});
  EXPECT_EQ(group.takeOver(own), ready);
  EXPECT_EQ(DeviceRegistry::shared().runDevice(), ready);
  EXPECT_EQ(group.member("READY"), nullptr);
  ASSERT_NE(group.member("OWN"), nullptr);
  EXPECT_EQ(group.member("OWN")->state, PhoneGroup::State::kGone);
  EXPECT_EQ(group.member("JOINING")->state, PhoneGroup::State::kConnecting);
  // Back: the old phone joins the group like any other.
  DeviceRegistry::shared().setDevices({joining, ready, own});
  group.checkPresence();
  EXPECT_EQ(group.member("OWN")->state, PhoneGroup::State::kConnecting);
  EXPECT_EQ(answers.count("OWN"), 1u);
}

// The list as the user sees it: a row per phone with its state, "Retry" only
// after a failed join, and × taking the phone out and offering it again.
TEST(GroupPanel, RowsFollowTheGroupAndAFailedJoinOffersRetry) {
  const DeviceRef own = record(DeviceModel::kIOS, "OWN");
  const DeviceRef phone = record(DeviceModel::kAndroid, "R58");
  phone->setName(QStringLiteral("Pixel 8"));
  const Attached attached({own, phone}, own);
  PhoneGroup group;
  std::vector<std::function<void(const Result<void>&)>> answers;
  group.setJoiner(
      [&](const DeviceRef&, std::function<void(const Result<void>&)> done) { answers.push_back(done); });
  QWidget window;
  window.resize(500, 300);
  auto* panel = new GroupPanel(group, &window);
  window.show();
  const auto shown = [&](const char* name) {
    QStringList texts;
    for (QWidget* w : panel->findChildren<QWidget*>(QLatin1String(name)))
      if (w->isVisible()) {
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->toolTip();
        if (auto* button = qobject_cast<QToolButton*>(w)) texts << button->text();
      }
    return texts;
  };
  const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
  EXPECT_TRUE(shown("memberName").isEmpty());
  EXPECT_TRUE(panel->addButton()->isVisible());

  // Chosen from the menu: connecting, then failed with the reason and Retry.
  panel->fillAddMenu();
  ASSERT_EQ(panel->addMenu()->actions().size(), 1);
  EXPECT_TRUE(panel->addMenu()->actions()[0]->text().startsWith("Pixel 8"));
  panel->addMenu()->actions()[0]->trigger();
  settle();
  ASSERT_EQ(shown("memberName").size(), 1);
  EXPECT_TRUE(shown("memberName")[0].startsWith("Pixel 8")) << shown("memberName")[0].toStdString();
  EXPECT_EQ(shown("memberState"), QStringList{localized("group_connecting")});
  EXPECT_TRUE(shown("memberRetry").isEmpty());
  answers[0](Failure{Failure::Kind::kNeedsUser, "allow debugging"});
  settle();
  EXPECT_EQ(shown("memberState"), QStringList{localized("group_failed").replace("{why}", "allow debugging")});
  ASSERT_EQ(shown("memberRetry"), QStringList{localized("retry")});

  // Retry: joining again; the button goes until it fails again.
  panel->findChild<QToolButton*>("memberRetry")->click();
  settle();
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_EQ(shown("memberState"), QStringList{localized("group_connecting")});
  EXPECT_TRUE(shown("memberRetry").isEmpty());
  answers[1](Result<void>{});
  settle();
  EXPECT_EQ(shown("memberState"), QStringList{localized("group_ready")});

  // ×: the row goes and the phone is offered again.
  panel->findChild<QToolButton*>("memberRemove")->click();
  settle();
  EXPECT_TRUE(shown("memberName").isEmpty());
  EXPECT_TRUE(group.members().empty());
  panel->fillAddMenu();
  EXPECT_EQ(panel->addMenu()->actions().size(), 1);
}
