/*
 * Drives a shown PasswordPrompt against the runner set up by TunnelFixture. The tests cover the
 * prompt's texts, submitting with Return or OK, the locking of its controls while a password is
 * checked, the shake on refusal, cancelling through the delegate, and the release of the ModalRun
 * hold. SetUp gives each test a fresh prompt, no stored password and developer mode reported off,
 * so an accepted password ends with the developer-mode query. The fixture's toolRuns() and
 * waitForRuns() read back the tool command lines that were run.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "core/Localizer.h"
#include "core/ModalRun.h"
#include "tunnel/PasswordPrompt.h"
#include "tunnel/DeviceToolRunner.h"
#include "tunnel/TunnelFixture.h"

namespace {

// Counts the cancel callbacks, so a test can check that one click on Cancel calls the delegate
// exactly once.
struct CancelDelegate : PasswordPromptDelegate {
  int cancelled = 0;
  void passwordInputCancel() override { ++cancelled; }
};

class PasswordPromptTest : public TunnelFixture {
 protected:
  void SetUp() override {
    TunnelFixture::SetUp();
    // A fixed udid gives the developer-mode command line a known --udid argument. Clearing the
    // password means that password() later holds only what the prompt submitted.
    DeviceToolRunner::sharedInstance().setUdid("00008110-000A");
    DeviceToolRunner::sharedInstance().setPassword(std::nullopt);
    // An accepted password leads to the developer-mode check only; with the
    // mode on, the runner would go on to start a tunnel, and that would still
    // be running (and announcing itself) during the next test.
    write("devmode", "off");
    // The prompt is created only after the fixture is ready. Waiting until it is exposed lets key
    // clicks and visibility checks act on a real window.
    prompt = std::make_unique<PasswordPrompt>();
    prompt->move(300, 200);
    prompt->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt.get()));
  }
  // This and controlsDisabled are not opposites: a mixed state makes both false, so each check
  // asserts the exact state it expects.
  bool controlsEnabled() const {
    return prompt->passTextField()->isEnabled() && prompt->okButton()->isEnabled() &&
           prompt->cancelButton()->isEnabled();
  }
  bool controlsDisabled() const {
    return !prompt->passTextField()->isEnabled() && !prompt->okButton()->isEnabled() &&
           !prompt->cancelButton()->isEnabled();
  }
  std::unique_ptr<PasswordPrompt> prompt;
};

TEST_F(PasswordPromptTest, TextsComeFromTheTablesWithTheNameFilledIn) {
  EXPECT_EQ(prompt->size(), QSize(260, 285));
  EXPECT_EQ(prompt->titleLabel()->text(), "Trovela");
  const QString subtitle = prompt->subtitleLabel()->text();
  EXPECT_FALSE(subtitle.contains("{name}"));
  // The "{name}" placeholder must be replaced everywhere, which leaves the title text twice in the
  // subtitle.
  EXPECT_EQ(subtitle.count("Trovela"), 2);
  EXPECT_EQ(prompt->infoLabel()->text(), Localizer::shared().text("password_info"));
  EXPECT_EQ(prompt->passTextField()->placeholderText(), Localizer::shared().text("password"));
  EXPECT_EQ(prompt->passTextField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(prompt->okButton()->text(), Localizer::shared().text("ok"));
  EXPECT_EQ(prompt->cancelButton()->text(), Localizer::shared().text("cancel"));
}

TEST_F(PasswordPromptTest, ReturnSubmitsAndAnAcceptedPasswordClosesThePrompt) {
  EXPECT_TRUE(ModalRun::shared().active());  // open: the screen beneath holds its timers
  QTest::keyClicks(prompt->passTextField(), "secret");
  QTest::keyClick(prompt->passTextField(), Qt::Key_Tab);  // editing keys do not submit
  EXPECT_TRUE(controlsEnabled());
  // Tab moved the focus away, so it is put back so that Return reaches the field.
  prompt->passTextField()->setFocus();
  QTest::keyClick(prompt->passTextField(), Qt::Key_Return);
  // Submitting locks the controls and stores the password in the runner at once, before any event
  // is processed.
  EXPECT_TRUE(controlsDisabled());
  EXPECT_EQ(DeviceToolRunner::sharedInstance().password(), std::optional<QString>("secret"));
  ASSERT_TRUE(processEventsUntil([&] { return !prompt->isVisible(); }, std::chrono::seconds(15)));
  EXPECT_EQ(prompt->result(), QDialog::Accepted);
  EXPECT_FALSE(ModalRun::shared().active());  // the screen beneath may go on
  // With developer mode off, the only run is the mode query for the udid set in SetUp.
  ASSERT_TRUE(waitForRuns(1));
  EXPECT_EQ(toolRuns()[0], (QStringList{"amfi", "developer-mode-status", "--udid", "00008110-000A"}));
}

TEST_F(PasswordPromptTest, RefusalShakesAndGivesTheControlsBackOnlyAtTheEnd) {
  // An empty field can be submitted: the empty text is the password tried.
  const QPoint start = prompt->pos();
  QList<int> steps;
  QList<bool> disabledDuring;
  // Records each shake offset together with whether the controls were locked when that step was
  // emitted.
  QObject::connect(prompt.get(), &PasswordPrompt::shakeStep, [&](int offset) {
    steps << offset;
    disabledDuring << controlsDisabled();
  });
  prompt->okButton()->click();
  EXPECT_EQ(DeviceToolRunner::sharedInstance().password(), std::optional<QString>(""));
  EXPECT_TRUE(controlsDisabled());
  ASSERT_TRUE(processEventsUntil([&] { return steps.size() == 8; }, std::chrono::seconds(15)));
  // The offsets alternate between 15 and 0 four times, so the window ends at its starting
  // position.
  EXPECT_EQ(steps, (QList<int>{15, 0, 15, 0, 15, 0, 15, 0}));
  EXPECT_EQ(disabledDuring.mid(0, 7), QList<bool>(7, true));  // still locked mid-shake
  ASSERT_TRUE(processEventsUntil([&] { return controlsEnabled(); }));
  EXPECT_EQ(prompt->pos(), start);
  EXPECT_TRUE(prompt->isVisible());
  EXPECT_EQ(read("sudo.received"), QByteArray());

  // The text stays; a corrected password then gets through.
  QTest::keyClicks(prompt->passTextField(), "secret");
  // okAction submits the same way the OK button does. The field held the empty text, so it now
  // reads "secret".
  prompt->okAction();
  ASSERT_TRUE(processEventsUntil([&] { return !prompt->isVisible(); }, std::chrono::seconds(15)));
}

TEST_F(PasswordPromptTest, WhileCheckingNothingIsSubmittedTwice) {
  write("sudo.password", "other");  // keep it refused, so it stays open
  // Three submissions come in while the first check is still running; only one of them may reach
  // the runner.
  prompt->okAction();
  prompt->okAction();
  QTest::keyClick(prompt->passTextField(), Qt::Key_Return);
  ASSERT_TRUE(notices.waitFor("ErrorPassword"));
  // The wait gives a second, late ErrorPassword notice time to arrive and be counted.
  QTest::qWait(300);
  EXPECT_EQ(notices.names().count("ErrorPassword"), 1);
}

TEST_F(PasswordPromptTest, CancelTellsTheDelegateAndCloses) {
  CancelDelegate delegate;
  prompt->setDelegate(&delegate);
  // Cancelling calls the delegate, hides the prompt and sets its result to Rejected, all before
  // the click returns.
  prompt->cancelButton()->click();
  EXPECT_EQ(delegate.cancelled, 1);
  EXPECT_FALSE(prompt->isVisible());
  EXPECT_EQ(prompt->result(), QDialog::Rejected);
  // Closed: the runner's notices no longer reach it.
  NotificationCenter::defaultCenter().post(notification::kErrorPassword);
  // A short wait lets any queued delivery run. No shake means the closed prompt stopped listening.
  QTest::qWait(50);
  EXPECT_FALSE(prompt->isShaking());
}

TEST_F(PasswordPromptTest, APromptDestroyedWhileShownReleasesTheScreenBeneath) {
  ASSERT_TRUE(ModalRun::shared().active());
  // Destroying the prompt without closing it must still release the ModalRun hold.
  prompt.reset();
  EXPECT_FALSE(ModalRun::shared().active());
}

}  // namespace
