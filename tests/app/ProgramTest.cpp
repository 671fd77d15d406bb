// The real program, started as a child process, headless.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <csignal>

#include "app/DevTools.h"
#include "common/HttpPeer.h"
#include "common/TestSupport.h"
#include "ios/VirtualIphone.h"

namespace {

struct ProgramRun {
  int exitCode;
  QProcess::ExitStatus status;
  QString out, err;
};

// Every message that goes through Qt's logging (ours and Qt's own) is written
// as "[type] category: message", so the judgement below can tell whose a line
// is and how serious, without depending on any Qt version's wording.
constexpr const char* kMessagePattern = "[%{type}] %{category}: %{message}";

QProcessEnvironment judgedEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QLatin1String(kMessagePattern));
  return env;
}

// The lines of the program's error stream that tell of a fault: a warning or
// worse of our own categories (trovela.*), anything critical or fatal, a Qt
// warning about the objects our code handles (a failed connection, a timer or
// thread misused, a widget or layout set up wrong), and what a crash or a
// sanitizer prints. The web engine's and the graphics stack's notices about
// the machine they start on (no GPU offscreen, no Vulkan, the sandbox turned
// off for tests run as root) are Qt's business and differ from one Qt release
// to the next; they are not faults of the program.
QString unexpectedStderr(const QString& err) {
  static const QRegularExpression qtMessage(QStringLiteral(R"(^\[(\w+)\] ([\w.\-]+): (.*)$)"));
  static const QRegularExpression ourObjects(QStringLiteral(
      R"(^(QObject|QWidget|QLayout|QBoxLayout|QGridLayout|QTimer|QThread|QProcess|QSocketNotifier|QWebChannel|)"
      R"(QMetaObject|QMetaMethod|QPainter|QPixmap|QSettings|QCoreApplication|QApplication|QEventLoop|)"
      R"(QWebEnginePage|QWebEngineView|QFile|QIODevice|QJson)\b)"));
  QStringList faults;
  for (const QString& line : err.split('\n', Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch m = qtMessage.match(line);
    if (!m.hasMatch()) {
      // Not through Qt's logging: the web engine's own process lines are
      // skipped, a crash's or a sanitizer's report is not.
      if (line.contains(QLatin1String("Sanitizer")) || line.contains(QLatin1String("Segmentation fault")) ||
          line.contains(QLatin1String("Aborted")) || line.contains(QLatin1String("terminate called")))
        faults << line;
      continue;
    }
    const QString type = m.captured(1), category = m.captured(2), message = m.captured(3);
    const bool serious = type == QLatin1String("critical") || type == QLatin1String("fatal");
    const bool warning = serious || type == QLatin1String("warning");
    if (serious || (warning && category.startsWith(QLatin1String("trovela"))) ||
        (warning && category == QLatin1String("default") && ourObjects.match(message).hasMatch()))
      faults << line;
  }
  return faults.join('\n');
}

ProgramRun runProgram(const QStringList& args, int timeoutMs = 30000) {
  QProcess p;
  p.setProcessEnvironment(judgedEnvironment());
  p.start(TROVELA_BINARY, args);
  EXPECT_TRUE(p.waitForFinished(timeoutMs)) << args.join(" ").toStdString();
  return {p.exitCode(), p.exitStatus(), QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

// The judgement the start-up tests rely on, on lines as Qt 6.4 and 6.8 print them.
TEST(Program, TheErrorStreamJudgementFindsOurFaultsAndLetsTheEngineSetUpPass) {
  const struct {
    const char* line;
    bool fault;
  } cases[] = {
      {"[info] trovela.ui: Web ui willAppear", false},
      {"[warning] default: QRhiGles2: Failed to create context", false},
      {"[warning] qt.vulkan: QVulkanInstance: Failed to initialize Vulkan", false},
      {"[warning] default: WebEngineContext is used before QtWebEngineQuick::initialize() or OpenGL context "
       "creation failed.",
       false},
      {"[info] qt.webenginecontext: GL Type: disabled", false},
      {"[12:34:1217/101010.123:ERROR:gpu_init.cc(523)] Passthrough is not supported", false},
      {"[warning] trovela.map: the page did not load", true},
      {"[critical] trovela.ios: lockdown refused", true},
      {"[critical] qt.qpa.xcb: could not connect to display", true},
      {"[warning] default: QObject::connect: No such signal MainScreen::gone()", true},
      {"[warning] default: QThread: Destroyed while thread is still running", true},
      {"==123==ERROR: AddressSanitizer: heap-use-after-free", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(unexpectedStderr(QString::fromLatin1(c.line)).isEmpty(), !c.fault);
  }
}

TEST(Program, VersionAndHelpNeedNoDisplay) {
  qputenv("QT_QPA_PLATFORM", "no-such-platform");  // proves no GUI is started
  const ProgramRun version = runProgram({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The test main points the program at the build tree's resources.
  EXPECT_EQ(version.out, "trovela 1.5\nresources: " + qEnvironmentVariable("TROVELA_RESOURCE_DIR") + "\n");

  const ProgramRun help = runProgram({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.startsWith("Usage: trovela [options]\n")) << help.out.toStdString();
  for (const char* option : {"--help", "--version", "--quit-after-show", "TROVELA_RESOURCE_DIR"})
    EXPECT_TRUE(help.out.contains(option)) << option;

  const ProgramRun wrong = runProgram({"--frobnicate"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_TRUE(wrong.err.contains("frobnicate"));
  qputenv("QT_QPA_PLATFORM", "offscreen");
}

TEST(Program, StartsOffscreenAndKeepsRunningUntilClosed) {
  QProcess p;
  p.setProcessEnvironment(judgedEnvironment());
  p.setProcessChannelMode(QProcess::SeparateChannels);
  p.start(TROVELA_BINARY, QStringList{});
  ASSERT_TRUE(p.waitForStarted());
  // The signal goes out once the window is shown (the wizard says so on its
  // console), which is after the program took over SIGTERM: a machine under
  // load may take far longer than any fixed pause to get there, and a signal
  // before it would end the program by the system's default instead.
  p.setReadChannel(QProcess::StandardError);
  QByteArray err;
  while (!err.contains("Web ui willAppear") && p.state() == QProcess::Running && p.waitForReadyRead(60000))
    err += p.readAllStandardError();
  ASSERT_TRUE(err.contains("Web ui willAppear")) << err.toStdString();
  // Still running after a while: it waits for its window to close.
  EXPECT_FALSE(p.waitForFinished(1000));
  ASSERT_EQ(p.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);  // a clean quit, like closing the window
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_EQ(unexpectedStderr(QString::fromLocal8Bit(err + p.readAllStandardError())), "");
}

int freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// The real program on the road of an iPhone before iOS 17, driven through its
// pages (the web engine's debugging port) up to a confirmed location on the
// phone: from then on its close button asks before quitting, but a signal from
// the system ends it at once and cleanly.
TEST(Program, TerminationSignalsQuitCleanlyOnceALocationWasSent) {
  VirtualIphone phone;
  ASSERT_TRUE(phone.started());
  HttpPeer peer(scratchDir() + "/program-files.log");
  ASSERT_TRUE(peer.ok());
  ScopedEnv drivers("TROVELA_DRIVER_URL", (peer.base() + "files/").toUtf8());
  ScopedEnv noVendor("TROVELA_VENDOR_API_BASE", "");
  ScopedEnv noTiles("TROVELA_TILE_URL", "");
  const QString udid = "00008101-0000000000005160";
  phone.must(QString("set %1 ProductVersion 16.7.2").arg(udid));
  phone.must(QString("plug %1 usb").arg(udid));

  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    phone.clearLog();
    const int port = freePort();
    ScopedEnv debugging("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray("127.0.0.1:") + QByteArray::number(port));
    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(TROVELA_BINARY, QStringList{});
    ASSERT_TRUE(program.waitForStarted());

    // Welcome: once the start button is on, on to the device list; the phone over USB.
    QString address;
    ASSERT_TRUE(
        processEventsUntil([&] { return !(address = devtools::pageSocket(port, "ui.html")).isEmpty(); },
                           std::chrono::seconds(60)));
    devtools::Page wizard(address);
    ASSERT_TRUE(wizard.isOpen());
    ASSERT_TRUE(processEventsUntil(
        [&] {
          return wizard
              .evaluate("document.getElementById('start') && !document.getElementById('start').disabled")
              .toBool();
        },
        std::chrono::seconds(30)));
    wizard.evaluate("document.getElementById('start').click()");
    ASSERT_TRUE(processEventsUntil(
        [&] { return wizard.evaluate("document.querySelectorAll('#devices li').length").toInt() == 1; },
        std::chrono::seconds(30)));
    wizard.evaluate("document.querySelector('#devices button[data-choice=\"0,1\"]').click()");

    // The disk image is fetched and mounted; the map page comes.
    ASSERT_TRUE(
        processEventsUntil([&] { return !(address = devtools::pageSocket(port, "index.html")).isEmpty(); },
                           std::chrono::seconds(60)));
    devtools::Page map(address);
    ASSERT_TRUE(map.isOpen());
    ASSERT_TRUE(processEventsUntil([&] { return map.evaluate("typeof addMarker").toString() == "function"; },
                                   std::chrono::seconds(30)));
    map.evaluate(
        "window.webkit.messageHandlers.callbackPointClick.postMessage({lat: 48.8566, lng: 2.3522, markIndex: "
        "1})");
    ASSERT_TRUE(processEventsUntil(
        [&] { return map.evaluate("document.querySelectorAll('.marker-number').length").toInt() == 1; },
        std::chrono::seconds(20)));
    map.evaluate("window.webkit.messageHandlers.callbackConfirm.postMessage(1)");
    EXPECT_EQ(phone.waitForLines("location ", 1),
              QStringList{QString("location %1 48.8566 2.3522").arg(udid)});

    // The system asks the program to end: it does, without a question.
    ::kill(static_cast<pid_t>(program.processId()), signal);
    EXPECT_TRUE(program.waitForFinished(10000)) << "still running after the signal";
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(5000);
      continue;
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
  }
}

TEST(Program, QuitAfterShowExitsCleanly) {
  const ProgramRun run = runProgram({"--quit-after-show"});
  EXPECT_EQ(run.status, QProcess::NormalExit);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(unexpectedStderr(run.err), "");
}

// One data folder (~/.local/share/trovela, with the log folder and the web
// engine's storage) and one cache folder (~/.cache/trovela); what an earlier
// version kept in Qt's per-application folders (…/trovela/trovela) moves over
// once, so nothing a page stored is lost.
TEST(Program, KeepsOneDataFolderAndOneCacheFolderAndMovesTheEarlierOnes) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString data = home.filePath("data"), cache = home.filePath("cache");
  const QString earlierStorage = cache + "/trovela/trovela/web-storage/Local Storage";
  QDir().mkpath(earlierStorage);
  QDir().mkpath(cache + "/trovela/trovela/web/Cache");
  QDir().mkpath(data + "/trovela/trovela/QtWebEngine/trovela");
  QFile marker(earlierStorage + "/kept");
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.write("stored by a page");
  marker.close();

  QProcess p;
  QProcessEnvironment env = judgedEnvironment();
  env.insert("HOME", home.filePath("home"));
  env.insert("XDG_DATA_HOME", data);
  env.insert("XDG_CACHE_HOME", cache);
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  p.setProcessEnvironment(env);
  p.start(TROVELA_BINARY, {"--quit-after-show"});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

  QFile moved(data + "/trovela/QtWebEngine/trovela/Local Storage/kept");
  ASSERT_TRUE(moved.open(QIODevice::ReadOnly)) << moved.fileName().toStdString();
  EXPECT_EQ(moved.readAll(), "stored by a page");
  EXPECT_FALSE(QFileInfo::exists(cache + "/trovela/trovela"));
  EXPECT_FALSE(QFileInfo::exists(data + "/trovela/trovela"));
  EXPECT_TRUE(QFileInfo::exists(cache + "/trovela/web"));
  EXPECT_EQ(QDir(cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"trovela"});
  EXPECT_EQ(QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"trovela"});
}

// --verbose turns on the debug lines of every trovela.* category, in both
// programs; Qt's own logging rules still decide over it.
TEST(Program, VerboseAndTheLoggingRules) {
  struct Case {
    const char* program;
    QStringList args;
    const char* rules;  // QT_LOGGING_RULES; null: unset
    QStringList shown, hidden;
  } cases[] = {
      {TROVELACTL_BINARY, {"--version"}, nullptr, {}, {"trovela.app: trovelactl"}},
      {TROVELACTL_BINARY,
       {"--verbose", "--version"},
       nullptr,
       {"trovela.app: trovelactl " TROVELA_VERSION " command: --version"},
       {}},
      {TROVELACTL_BINARY, {"--version", "--verbose"}, "trovela.app.debug=false", {}, {"trovela.app:"}},
      {TROVELACTL_BINARY, {"--version"}, "trovela.*.debug=true", {"trovela.app: trovelactl"}, {}},
      // The whole program: the page seam speaks up too, unless a rule quiets it.
      {TROVELA_BINARY,
       {"--verbose", "--quit-after-show"},
       nullptr,
       {"trovela.app: trovela", "trovela.map: page load"},
       {}},
      {TROVELA_BINARY,
       {"--verbose", "--quit-after-show"},
       "trovela.map.debug=false",
       {"trovela.app: trovela"},
       {"trovela.map: page"}},
      {TROVELA_BINARY, {"--quit-after-show"}, nullptr, {}, {"trovela.app:", "trovela.map: page"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program << " " << c.args.join(' ').toStdString() << " "
                                    << (c.rules ? c.rules : "(no rules)"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_MESSAGE_PATTERN", "%{category}: %{message}");
    env.remove("QT_LOGGING_RULES");
    if (c.rules) env.insert("QT_LOGGING_RULES", c.rules);
    p.setProcessEnvironment(env);
    p.start(c.program, c.args);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    for (const QString& line : c.shown)
      EXPECT_TRUE(err.contains(line)) << line.toStdString() << "\n" << err.toStdString();
    for (const QString& line : c.hidden)
      EXPECT_FALSE(err.contains(line)) << line.toStdString() << "\n" << err.toStdString();
  }
}

TEST(Program, MissingResourcesStillStart) {
  // A broken install must not crash: texts fall back to their keys.
  const QByteArray saved = qgetenv("TROVELA_RESOURCE_DIR");
  qputenv("TROVELA_RESOURCE_DIR", QDir(scratchDir()).filePath("nothing-here").toUtf8());
  const ProgramRun run = runProgram({"--quit-after-show"});
  qputenv("TROVELA_RESOURCE_DIR", saved);
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
