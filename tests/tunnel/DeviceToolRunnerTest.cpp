#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QThread>

#include <csignal>

#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "core/MapPoint.h"
#include "core/Logger.h"
#include "core/Settings.h"
#include "tunnel/DeviceToolRunner.h"
#include "tunnel/TunnelFixture.h"

namespace {

DeviceToolRunner& runner() {
  return DeviceToolRunner::sharedInstance();
}

QString todaysLog() {
  Logger::shared().flush();
  QFile f(Logger::shared().currentLogFilePath());
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class DeviceToolRunnerTest : public TunnelFixture {
 protected:
  void SetUp() override {
    TunnelFixture::SetUp();
    runner().setPassword(QStringLiteral("secret"));
    runner().setUdid(QStringLiteral("00008110-000A"));
    runner().setConnectType(DeviceModel::kUSB);
    runner().setRsd(std::nullopt);
  }
  void TearDown() override {
    runner().stopAll();
    processEventsUntil([] { return runner().locationState() == DeviceToolRunner::LocationState::None; });
    TunnelFixture::TearDown();
  }
};

TEST_F(DeviceToolRunnerTest, DeveloperModeOnStartsTheTunnelWithTheSameDevice) {
  for (DeviceModel::ConnectType connectType : {DeviceModel::kUSB, DeviceModel::kWiFi}) {
    SCOPED_TRACE(static_cast<int>(connectType));
    QFile::remove(state + "/argv.log");
    notices.clear();
    runner().setConnectType(connectType);
    runner().getDevStatus();
    ASSERT_TRUE(notices.waitFor("Connected"));
    const auto runs = toolRuns();
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0], (QStringList{"amfi", "developer-mode-status", "--udid", "00008110-000A"}));
    EXPECT_EQ(runs[1], (QStringList{"image", "fetch-personalized"}));
    QStringList tunnel{"remote", "start-tunnel", "--udid", "00008110-000A", "--kernel"};
    if (connectType == DeviceModel::kWiFi)
      tunnel << "-t"
             << "wifi";
    EXPECT_EQ(runs[2], (tunnel + QStringList{"--image-folder", state + "/Personalized"}));
    EXPECT_EQ(runner().rsd(), std::optional<QString>("--rsd fd00::1 50000"));
    // The query's exit and the tunnel's host-key line both say the password was good.
    ASSERT_TRUE(notices.waitFor("PassPassword", 2));
    EXPECT_EQ(notices.names().count("Connected"), 1);
    EXPECT_FALSE(notices.names().contains("ErrorPassword"));
  }
}

// The tunnel setting decides who runs the query and the tunnel: the user (the
// userspace tunnel, the default and anything but "kernel"), needing no password
// and no sudo, or sudo with "--kernel" after the password. Before the kernel
// tunnel the disk image is fetched as the user (not through sudo) and its
// folder named to the tunnel; a fetch that fails leaves the tunnel without it.
// sudo resets the environment, so what the tool needs of it (usbmuxd's
// address) goes to runs under sudo as an argument; the user's runs inherit it.
TEST_F(DeviceToolRunnerTest, TheTunnelSettingDecidesBetweenTheUsersOwnRunsAndSudo) {
  const QString device = "00008110-000A";
  const QString usbmuxd = "UNIX:" + base + "/usbmuxd.sock";
  const QByteArray savedUsbmuxd = qgetenv("USBMUXD_SOCKET_ADDRESS");
  qputenv("USBMUXD_SOCKET_ADDRESS", usbmuxd.toUtf8());
  const QStringList query{"amfi", "developer-mode-status", "--udid", device};
  const QStringList fetch{"image", "fetch-personalized"};
  const QStringList userTunnel{"remote", "start-tunnel", "--udid", device};
  const QStringList kernelTunnel = userTunnel + QStringList{"--kernel"};
  const QStringList viaSudo{"--usbmuxd", usbmuxd};
  const QStringList folder{"--image-folder", state + "/Personalized"};
  const QString userRsd = "--rsd 127.0.0.1 50000 --forward 50001";
  const struct {
    const char* what;
    const char* setting;  // nullptr: not set
    const char* imageStatus;
    QList<QStringList> runs;      // as the tool saw them, in order
    QList<QStringList> sudoRuns;  // those that went through sudo
    QString rsd;
    QStringList notices;  // sorted
  } cases[] = {
      {"not set", nullptr, "0", {query, userTunnel}, {}, userRsd, {"Connected"}},
      {"userspace", "userspace", "0", {query, userTunnel}, {}, userRsd, {"Connected"}},
      {"Kernel", "Kernel", "0", {query, userTunnel}, {}, userRsd, {"Connected"}},
      {"kernel",
       "kernel",
       "0",
       {query + viaSudo, fetch, kernelTunnel + folder + viaSudo},
       {query + viaSudo, kernelTunnel + folder + viaSudo},
       "--rsd fd00::1 50000",
       {"Connected", "PassPassword", "PassPassword"}},
      {"kernel, the image not fetched",
       "kernel",
       "1",
       {query + viaSudo, fetch, kernelTunnel + viaSudo},
       {query + viaSudo, kernelTunnel + viaSudo},
       "--rsd fd00::1 50000",
       {"Connected", "PassPassword", "PassPassword"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"argv.log", "sudo.calls", "sudo.received"}) QFile::remove(state + "/" + f);
    write("image.status", c.imageStatus);
    if (c.setting)
      Settings::setValue(iostunnel::kKey, QString::fromLatin1(c.setting));
    else
      Settings::remove(iostunnel::kKey);
    const bool underSudo = !c.sudoRuns.isEmpty();
    EXPECT_EQ(DeviceToolRunner::kernelTunnel(), underSudo);
    // Without the kernel tunnel no password is known, and none is needed.
    runner().setPassword(underSudo ? std::optional<QString>("secret") : std::nullopt);
    runner().setRsd(std::nullopt);
    notices.clear();
    runner().getDevStatus();
    ASSERT_TRUE(notices.waitFor("Connected"));
    ASSERT_TRUE(waitForRuns(c.runs.size()));
    QThread::msleep(500);  // the query's end, and anything else the runs post
    QCoreApplication::processEvents();
    EXPECT_EQ(toolRuns(), c.runs);
    EXPECT_EQ(runner().rsd(), std::optional<QString>(c.rsd));
    QStringList got = notices.names();
    got.sort();
    EXPECT_EQ(got, c.notices);
    // sudo's own record: the runs that went through it, or it was never started.
    QStringList sudoRuns;
    for (const QStringList& run : c.sudoRuns) sudoRuns << DeviceToolRunner::toolPath() + ' ' + run.join(' ');
    EXPECT_EQ(QString::fromUtf8(read("sudo.calls")).split('\n', Qt::SkipEmptyParts), sudoRuns);
    if (underSudo) {
      EXPECT_EQ(read("sudo.received"), "secret");
    } else {
      EXPECT_FALSE(QFile::exists(state + "/sudo.received"));
    }
    runner().endRuns();  // the tunnel stays up until then
  }
  qputenv("USBMUXD_SOCKET_ADDRESS", savedUsbmuxd);
  if (savedUsbmuxd.isEmpty()) qunsetenv("USBMUXD_SOCKET_ADDRESS");
}

// A userspace tunnel that does not come up says why on the connecting screen
// and offers the kernel tunnel; causes the user can act on keep their own
// notices, and the kernel tunnel's failures stay as they were.
TEST_F(DeviceToolRunnerTest, AUserspaceTunnelThatCannotStartOffersTheKernelTunnel) {
  const QString failed = localized("tool_tunnel_no_answer").section('{', 0, 0);
  const QString hint = localized("tool_tunnel_kernel_hint").section('{', 0, 0);
  ASSERT_FALSE(hint.isEmpty());
  const QByteArray refused = "ERROR the tunnel could not be opened: CoreDeviceProxy refused\n";
  const struct {
    const char* what;
    const char* setting;
    QByteArray stderrText;
    const char* last;
    QString detail;  // what the message quotes; empty: no message
    bool withHint;
  } cases[] = {
      {"userspace, the helper's refusal", "userspace", refused, "Failed",
       "ERROR the tunnel could not be opened: CoreDeviceProxy refused", true},
      {"userspace, nothing said", "userspace", "", "Failed", " ", true},
      {"userspace, phone gone", "userspace", "ERROR Device not found\n", "NoFound", {}, false},
      {"userspace, locked",
       "userspace",
       "Device is password protected. Please unlock and retry\n",
       "Unlock",
       {},
       false},
      {"kernel, the same refusal", "kernel", refused, "NoFound", {}, false},
      {"kernel, nothing said", "kernel", "", "Failed", " ", false},
  };
  write("tunnel.stdout", "");
  write("tunnel.exit", "");
  write("tunnel.status", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("stderr.tunnel", c.stderrText);
    Settings::setValue(iostunnel::kKey, QString::fromLatin1(c.setting));
    notices.clear();
    runner().getDevStatus();
    ASSERT_TRUE(notices.waitFor(c.last));
    QThread::msleep(500);
    QCoreApplication::processEvents();
    const QStringList names = notices.names();
    EXPECT_EQ(names.contains("Failed"), !c.detail.isEmpty()) << names.join(',').toStdString();
    EXPECT_EQ(names.contains("NoFound"), QString(c.last) == "NoFound") << names.join(',').toStdString();
    EXPECT_FALSE(names.contains("Connected"));
    if (c.detail.isEmpty()) {
      EXPECT_TRUE(notices.texts().isEmpty());
      continue;
    }
    ASSERT_EQ(notices.texts().size(), 1);
    const QString text = notices.texts()[0];
    EXPECT_TRUE(text.startsWith(failed)) << text.toStdString();
    EXPECT_TRUE(text.contains(c.detail.trimmed())) << text.toStdString();
    EXPECT_EQ(text.contains(hint), c.withHint) << text.toStdString();
    if (c.withHint) {
      EXPECT_TRUE(text.contains(Settings::storePath())) << text.toStdString();
    }
  }
}

TEST_F(DeviceToolRunnerTest, DeveloperModeOffRevealsTheSettingAndSaysSo) {
  write("devmode", "off");
  runner().getDevStatus();
  ASSERT_TRUE(notices.waitFor("DevMode"));
  ASSERT_TRUE(waitForRuns(2));
  EXPECT_EQ(toolRuns()[1], (QStringList{"amfi", "reveal-developer-mode", "--udid", "00008110-000A"}));
  ASSERT_TRUE(notices.waitFor("PassPassword"));
  EXPECT_FALSE(notices.names().contains("Connected"));
}

TEST_F(DeviceToolRunnerTest, OutputSetsTheTunnelOnlyFromWellFormedAddressLines) {
  const struct {
    const char* lines;
    std::optional<QString> rsd;
    int connected;
  } cases[] = {
      {"Tunnel ready\r\n--rsd fd00::1 50000\r\n", QString("--rsd fd00::1 50000"), 1},
      {"--rsd fd00::1 1\n--rsd fd00::2 2\n", QString("--rsd fd00::2 2"), 2},
      {" --rsd fd00::1 1\n--rsd\n--rsd fd00::1\n--rsd fd00::1 0\n--rsd fd00::1 5x", std::nullopt, 0},
      {"garbage\x01\x02", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    notices.clear();
    runner().setRsd(std::nullopt);
    runner().outputProcess(QString::fromUtf8(c.lines));
    EXPECT_EQ(runner().rsd(), c.rsd);
    EXPECT_EQ(notices.names().count("Connected"), c.connected);
    EXPECT_EQ(notices.names().size(), c.connected);  // and nothing else
  }
  QThread::msleep(300);
  EXPECT_TRUE(toolRuns().isEmpty());  // no tunnel, no reveal was started
}

// What the developer-mode query and the tunnel may print, as the tool's pipe
// hands it over: every run ends with its answer, or with a message.
TEST_F(DeviceToolRunnerTest, EveryQueryAndTunnelEndsWithItsAnswerOrAMessage) {
  const QString devmodeFailed = localized("tool_devmode_no_answer").section('{', 0, 0);
  const QString tunnelFailed = localized("tool_tunnel_no_answer").section('{', 0, 0);
  ASSERT_FALSE(devmodeFailed.isEmpty());
  ASSERT_FALSE(tunnelFailed.isEmpty());
  const struct {
    const char* what;
    QList<std::pair<const char*, QByteArray>> files;
    const char* last;      // the notification that ends the run
    QStringList expected;  // every notification of the run, in order
    QString message;       // the start of the message, for "Failed"
    QString detail;        // what the message quotes of the tool
  } cases[] = {
      {"true with CRLF",
       {{"devmode.stdout", "true\r\n"}},
       "Connected",
       {"PassPassword", "PassPassword", "Connected"},
       {},
       {}},
      {"true in two writes",
       {{"devmode.stdout", "tr"}, {"devmode.stdout.2", "ue\n"}},
       "Connected",
       {"PassPassword", "PassPassword", "Connected"},
       {},
       {}},
      {"false in two writes, CRLF",
       {{"devmode.stdout", "fa"}, {"devmode.stdout.2", "lse\r\n"}},
       "PassPassword",
       {"DevMode", "PassPassword"},
       {},
       {}},
      {"garbage, status 0",
       {{"devmode.stdout", "\x1b[2Jyes?\n"}},
       "Failed",
       {"PassPassword", "Failed"},
       devmodeFailed,
       "\x1b[2Jyes?"},
      {"nothing, status 3, a word on stderr",
       {{"devmode.stdout", ""}, {"devmode.status", "3"}, {"stderr.devmode", "lockdown said no\n"}},
       "Failed",
       {"PassPassword", "Failed"},
       devmodeFailed,
       "lockdown said no"},
      {"tunnel that exits at once",
       {{"tunnel.stdout", ""}, {"tunnel.exit", ""}, {"tunnel.status", "1"}},
       "Failed",
       {"PassPassword", "PassPassword", "PassPassword", "Failed"},
       tunnelFailed,
       ""},
      {"tunnel that prints garbage and ends",
       {{"tunnel.stdout", "--rsd fd00::1\n"}, {"tunnel.exit", ""}},
       "Failed",
       {"PassPassword", "PassPassword", "PassPassword", "Failed"},
       tunnelFailed,
       "--rsd fd00::1"},
      {"tunnel address in two writes",
       {{"tunnel.stdout", "Tunnel ready\r\n--rsd fd00::1 5"}, {"tunnel.stdout.2", "0000\r\n"}},
       "Connected",
       {"PassPassword", "PassPassword", "Connected"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"devmode.stdout", "devmode.stdout.2", "devmode.status", "stderr.devmode",
                          "tunnel.stdout", "tunnel.stdout.2", "tunnel.exit", "tunnel.status", "argv.log"}) {
      QFile::remove(state + "/" + f);
    }
    for (const auto& [file, bytes] : c.files) write(file, bytes);
    notices.clear();
    runner().setRsd(std::nullopt);
    runner().getDevStatus();
    ASSERT_TRUE(notices.waitFor(c.last));
    // Let the runs end (the tunnel's host-key line and exit come in either order).
    QThread::msleep(700);
    QCoreApplication::processEvents();
    QStringList got = notices.names(), want = c.expected;
    got.sort();
    want.sort();
    EXPECT_EQ(got, want) << notices.names().join(",").toStdString();
    if (c.message.isEmpty()) {
      EXPECT_TRUE(notices.texts().isEmpty());
      continue;
    }
    ASSERT_EQ(notices.texts().size(), 1);
    const QString text = notices.texts()[0];
    EXPECT_TRUE(text.startsWith(c.message)) << text.toStdString();
    if (!c.detail.isEmpty()) {
      EXPECT_TRUE(text.contains(c.detail)) << text.toStdString();
    }
  }
  EXPECT_EQ(runner().rsd(), std::optional<QString>("--rsd fd00::1 50000"));  // from the last case
}

TEST_F(DeviceToolRunnerTest, ErrorChunksAreTestedInOrderAndTheFirstMatchDecides) {
  const struct {
    const char* chunk;
    QStringList posted;
    bool reveals;
  } cases[] = {
      {"sudo: 1 incorrect password attempt\nERROR whatever", {"ErrorPassword"}, false},
      {"Creating host key & certificate\nERROR", {"PassPassword"}, false},
      {"Device is password protected. Please unlock and retry", {"Unlock"}, false},
      {"ERROR The device has not been unlocked recently", {"Unlock"}, false},
      {"INFO waiting user pairing dialog...", {"DeviceTrust"}, true},
      {"Waiting user pairing consent ERROR", {"DeviceTrust"}, true},
      {"ERROR User refused to trust this computer", {"NoFound"}, false},
      {"ERROR Device not found", {"NoFound"}, false},
      {"the tunnel was closed", {"NoFound"}, false},
      {"Device is not connected", {"NoFound"}, false},
      {"SOME ERROR", {"NoFound"}, false},
      {"error in lower case", {}, false},
      {"", {}, false},
  };
  int reveals = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    notices.clear();
    runner().errorProcess(QString::fromUtf8(c.chunk));
    EXPECT_EQ(notices.names(), c.posted);
    if (c.reveals) ++reveals;
  }
  ASSERT_TRUE(waitForRuns(reveals));
  for (const auto& run : toolRuns()) EXPECT_EQ(run.mid(0, 2), (QStringList{"amfi", "reveal-developer-mode"}));
}

TEST_F(DeviceToolRunnerTest, LocationProcessStartsOnceThenTakesALinePerCoordinate) {
  runner().outputProcess("Tunnel ready\n--rsd fd00::1 50000\n");
  runner().setLocation(*MapPoint::fromTexts("51.5", "-0.12"));
  ASSERT_TRUE(processEventsUntil(
      [] { return runner().locationState() == DeviceToolRunner::LocationState::Running; }));
  ASSERT_TRUE(waitForRuns(1));
  EXPECT_EQ(toolRuns()[0], (QStringList{"developer", "dvt", "simulate-location", "set", "--rsd", "fd00::1",
                                        "50000", "--", "51.5", "-0.12"}));
  runner().setLocation(*MapPoint::fromTexts("51.6", "-0.13"));
  runner().setLocation(*MapPoint::fromTexts("51.7", "-0.14"));
  ASSERT_TRUE(processEventsUntil([&] { return locationLines().size() == 3; }));
  EXPECT_EQ(locationLines(), (QStringList{"start 51.5 -0.12", "51.6 -0.13", "51.7 -0.14"}));
  EXPECT_EQ(toolRuns().size(), 1);  // no new process per coordinate

  // stopAll, then at once a coordinate: dropped while the process stops
  // (which takes it a second here, so that a busy machine cannot let it end
  // before the coordinate comes).
  write("location.stopdelay", "1");
  runner().stopAll();
  EXPECT_EQ(runner().locationState(), DeviceToolRunner::LocationState::Stopping)
      << locationLines().join(" | ").toStdString();
  runner().setLocation(*MapPoint::fromTexts("10", "20"));
  ASSERT_TRUE(
      processEventsUntil([] { return runner().locationState() == DeviceToolRunner::LocationState::None; }));
  EXPECT_EQ(locationLines().last(), "interrupted");
  EXPECT_FALSE(locationLines().contains("10 20"));
  EXPECT_FALSE(locationLines().contains("start 10 20"));

  // After the exit the next coordinate starts a new process.
  runner().setLocation(*MapPoint::fromTexts("11", "21"));
  ASSERT_TRUE(waitForRuns(2));
  EXPECT_EQ(toolRuns()[1].mid(7), (QStringList{"--", "11", "21"}));
}

// The processes whose parent is this program, from /proc.
QStringList ourChildren() {
  QStringList children;
  const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
  QDirIterator it("/proc", {"[0-9]*"}, QDir::Dirs);
  while (it.hasNext()) {
    QFile f(it.next() + "/stat");
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray stat = f.readAll();
    // "pid (name) state ppid ...": the name may hold blanks, so start after its ")".
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (rest.value(1) == self) children << QString::fromUtf8(stat.left(stat.lastIndexOf(')') + 1));
  }
  return children;
}

TEST_F(DeviceToolRunnerTest, EndingTheRunsLeavesNoChildAndNoWorkerAndLaterRunsStillStart) {
  // One short run and its end first, so that what stays for good (the log,
  // the sanitizer's helper threads) is there before counting.
  runner().showDev();
  ASSERT_TRUE(waitForRuns(1));
  runner().endRuns();
  Logger::shared().log(QStringLiteral("Counting threads"));
  Logger::shared().flush();
  const int threadsBefore = threadCount();
  ASSERT_TRUE(ourChildren().isEmpty()) << ourChildren().join(", ").toStdString();
  // A tunnel (it stays up) and a location process (it waits for coordinates).
  runner().getDevStatus();
  ASSERT_TRUE(notices.waitFor("Connected"));
  runner().setLocation(*MapPoint::fromTexts("51.5", "-0.12"));
  ASSERT_TRUE(processEventsUntil(
      [] { return runner().locationState() == DeviceToolRunner::LocationState::Running; }));
  ASSERT_TRUE(processEventsUntil([] { return ourChildren().size() >= 2; }));
  // The location process has taken its first coordinate (and set up its interrupt handling).
  ASSERT_TRUE(processEventsUntil([&] { return !locationLines().isEmpty(); }));

  runner().endRuns();
  EXPECT_TRUE(ourChildren().isEmpty()) << ourChildren().join(", ").toStdString();
  // A worker's system thread may take a moment to vanish after its last
  // instruction (Qt's threads are not joined); one that still runs never does.
  EXPECT_TRUE(processEventsUntil([&] { return threadCount() == threadsBefore; }, std::chrono::seconds(5)))
      << threadCount() << " threads, " << threadsBefore << " before the runs";
  EXPECT_EQ(runner().locationState(), DeviceToolRunner::LocationState::None);
  EXPECT_EQ(locationLines().value(locationLines().size() - 1), "interrupted");

  // The runner works on afterwards.
  notices.clear();
  runner().getDevStatus();
  EXPECT_TRUE(notices.waitFor("Connected"));
}

TEST_F(DeviceToolRunnerTest, WithoutTunnelTheLocationCommandHasNoRsdWords) {
  runner().setLocation(*MapPoint::fromTexts("1.5", "2.5"));
  // Sent at once after the first: dropped while the process is still
  // starting, or written to it when it already runs — never a second process.
  runner().setLocation(*MapPoint::fromTexts("1.6", "2.6"));
  ASSERT_TRUE(processEventsUntil(
      [] { return runner().locationState() == DeviceToolRunner::LocationState::Running; }));
  ASSERT_TRUE(waitForRuns(1));
  EXPECT_EQ(toolRuns()[0], (QStringList{"developer", "dvt", "simulate-location", "set", "--", "1.5", "2.5"}));
  QThread::msleep(200);
  EXPECT_EQ(toolRuns().size(), 1);
  const QStringList lines = locationLines();
  EXPECT_TRUE(lines == QStringList{"start 1.5 2.5"} || lines == (QStringList{"start 1.5 2.5", "1.6 2.6"}))
      << lines.join(" | ").toStdString();
}

TEST_F(DeviceToolRunnerTest, WrongPasswordPostsOnlyTheRefusal) {
  runner().setPassword(QStringLiteral("wrong"));
  runner().getDevStatus();
  ASSERT_TRUE(notices.waitFor("ErrorPassword"));
  QThread::msleep(300);
  QCoreApplication::processEvents();
  EXPECT_EQ(notices.names(), QStringList{"ErrorPassword"});
  EXPECT_TRUE(toolRuns().isEmpty());
  EXPECT_EQ(runner().password(), std::optional<QString>("wrong"));  // kept until the prompt sets a new one
}

QStringList processesMentioning(const QByteArray& needle) {
  QStringList hits;
  QDirIterator it("/proc", {"[0-9]*"}, QDir::Dirs);
  while (it.hasNext()) {
    const QString dir = it.next();
    for (const char* part : {"cmdline", "environ"}) {
      QFile f(dir + "/" + part);
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) hits << dir + "/" + part;
    }
  }
  return hits;
}

TEST_F(DeviceToolRunnerTest, PasswordReachesSudoByteForByteAndNowhereElse) {
  const QString password = QString::fromUtf8("p a's \"q\" $(touch pwned) `id` ;|&<> \\ é");
  write("sudo.password", password.toUtf8());
  ConsoleCapture console;
  runner().setPassword(password);
  runner().getDevStatus();
  // The tunnel is up and running (under sudo's process id) when Connected arrives.
  ASSERT_TRUE(notices.waitFor("Connected"));
  EXPECT_EQ(read("sudo.received"), password.toUtf8());
  EXPECT_FALSE(QFile::exists(QDir::currentPath() + "/pwned"));

  const QStringList tunnel = processesMentioning("start-tunnel");
  EXPECT_FALSE(tunnel.isEmpty()) << "the tunnel should be running now";
  EXPECT_EQ(processesMentioning(password.toUtf8()), QStringList());
  for (const QString& line : console.lines()) EXPECT_FALSE(line.contains(password)) << line.toStdString();
  EXPECT_TRUE(console.lines().contains("Py run admin: " + DeviceToolRunner::toolPath() +
                                       " amfi developer-mode-status --udid 00008110-000A"));
  EXPECT_FALSE(todaysLog().contains(password));
}

// sudo that asks for nothing (root, NOPASSWD, a cached timestamp) runs the tool
// with the runner's standard input: nothing of the password may be in it.
TEST_F(DeviceToolRunnerTest, TheToolNeverReadsThePasswordWhetherSudoAsksOrNot) {
  write("stdin.capture", "");
  for (bool asks : {true, false}) {
    SCOPED_TRACE(asks ? "sudo asks" : "sudo asks nothing");
    if (!asks) write("sudo.nopasswd", "");
    QFile::remove(state + "/sudo.received");
    QFile::remove(state + "/stdin.devmode");
    QFile::remove(state + "/stdin.tunnel");
    notices.clear();
    runner().getDevStatus();
    ASSERT_TRUE(notices.waitFor("Connected"));
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(state + "/stdin.tunnel"); }));
    EXPECT_EQ(read("sudo.received"), asks ? QByteArray("secret") : QByteArray());
    // Both tools under sudo looked at their standard input and found nothing.
    EXPECT_TRUE(QFile::exists(state + "/stdin.devmode"));
    EXPECT_EQ(read("stdin.devmode"), QByteArray());
    EXPECT_EQ(read("stdin.tunnel"), QByteArray());
  }
}

TEST_F(DeviceToolRunnerTest, WithTheSystemsSudoAskingNothingTheToolGetsNoPassword) {
  const QString sudo = "/usr/bin/sudo";
  if (!QFileInfo(sudo).isExecutable()) GTEST_SKIP() << "no sudo on this machine";
  QProcess probe;
  probe.start(sudo, {"-n", "true"});
  if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
    GTEST_SKIP() << "sudo asks this user for a password; the case needs one that does not (root, NOPASSWD)";
  // sudo resets the environment, so the tool's stand-in learns its state folder here.
  const QString tool = resources + "/devtool/trovela-devtool";
  QFile::remove(tool);
  QFile launcher(tool);
  ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
  launcher.write("#!/bin/sh\nFAKE_TOOL_STATE='" + state.toUtf8() + "' exec '" FAKE_TOOL "' \"$@\"\n");
  launcher.close();
  launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                          QFile::ExeOther);
  write("devmode", "off");  // no tunnel: the query and the reveal only
  write("stdin.capture", "");
  qputenv("TROVELA_SUDO", sudo.toUtf8());
  runner().getDevStatus();
  ASSERT_TRUE(notices.waitFor("DevMode"));
  ASSERT_TRUE(notices.waitFor("PassPassword"));
  ASSERT_TRUE(QFile::exists(state + "/stdin.devmode"));
  EXPECT_EQ(read("stdin.devmode"), QByteArray());
  EXPECT_EQ(toolRuns().value(0), (QStringList{"amfi", "developer-mode-status", "--udid", "00008110-000A"}));
}

TEST_F(DeviceToolRunnerTest, ToolErrorStreamGoesToTheApplicationLogBehindItsLabel) {
  write("stderr.reveal", "ERROR Device not found\n");
  runner().showDev();
  ASSERT_TRUE(notices.waitFor("NoFound"));
  EXPECT_TRUE(todaysLog().contains(": Device-services tool stderr: ERROR Device not found\n"));
}

TEST_F(DeviceToolRunnerTest, AHugeErrorLineIsLoggedCut) {
  const qint64 before = QFileInfo(Logger::shared().currentLogFilePath()).size();
  write("stderr.reveal", QByteArray(8 * 1024 * 1024, 'x') + "\nERROR Device not found\n");
  runner().showDev();
  ASSERT_TRUE(notices.waitFor("NoFound"));
  ASSERT_TRUE(processEventsUntil([&] { return todaysLog().contains("ERROR Device not found\n"); }));
  // The line's first 4 KiB and how much more it had; the next line whole.
  const QString log = todaysLog();
  EXPECT_TRUE(log.contains("Device-services tool stderr: " + QString(4096, 'x') +
                           QString::fromUtf8("… (%1 bytes cut)\n").arg(8 * 1024 * 1024 - 4096)))
      << log.right(300).toStdString();
  EXPECT_LT(QFileInfo(Logger::shared().currentLogFilePath()).size() - before, 16 * 1024);
}

TEST_F(DeviceToolRunnerTest, NoDeviceClosesThePromptThenReportsNotFound) {
  runner().setUdid(QString());
  runner().getDevStatus();
  EXPECT_EQ(notices.names(), (QStringList{"PassPassword", "NoFound"}));
  QThread::msleep(200);
  EXPECT_TRUE(toolRuns().isEmpty());
}

TEST_F(DeviceToolRunnerTest, MissingToolIsReportedAndNamesItsPlace) {
  QFile::remove(resources + "/devtool/trovela-devtool");
  runner().getDevStatus();
  ASSERT_TRUE(notices.waitFor("NoFound"));
  EXPECT_EQ(notices.names(), (QStringList{"PassPassword", "NoFound"}));
  runner().setLocation(*MapPoint::fromTexts("1", "2"));
  ASSERT_TRUE(notices.waitFor("NoFound", 2));
  ASSERT_TRUE(
      processEventsUntil([] { return runner().locationState() == DeviceToolRunner::LocationState::None; }));
  EXPECT_EQ(todaysLog().count("The device-services tool could not be started: " + resources +
                              "/devtool/trovela-devtool"),
            2);

  // sudo itself missing is said as plainly.
  QFile::link(FAKE_TOOL, resources + "/devtool/trovela-devtool");
  qputenv("TROVELA_SUDO", (base + "/no-sudo").toUtf8());
  runner().getDevStatus();
  ASSERT_TRUE(notices.waitFor("NoFound", 3));
  EXPECT_TRUE(todaysLog().contains("sudo could not be started: " + base + "/no-sudo"));
}

}  // namespace
