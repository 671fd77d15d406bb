// The real program, started as a child process, headless.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <csignal>

#include "common/TestSupport.h"

namespace {

struct ProgramRun {
  int exitCode;
  QProcess::ExitStatus status;
  QString out, err;
};

// What the program wrote on its error stream, less the offscreen platform's
// own notice that it cannot pass size hints to a window manager it lacks.
QString unexpectedStderr(const QString& err) {
  QStringList lines = err.split('\n', Qt::SkipEmptyParts);
  lines.removeAll("This plugin does not support propagateSizeHints()");
  // The program's own console log lines are expected (here: no usbmuxd on
  // this machine, and the window going away); Qt's warnings are not.
  lines.removeIf([](const QString& l) {
    return l.startsWith("KivoDeviceManager.") || l.startsWith("MainVC.") || l.startsWith("AppDelegate.") ||
           l.startsWith("Web ui will");
  });
  // The web engine reports its set-up when it has no GPU (offscreen): its
  // information block, not a warning of ours.
  static const char* engine[] = {"Sandboxing disabled by user.", "WebEngineContext used before", "qt.webenginecontext",
                                 "GL Type:", "Surface Type:", "Surface Profile:", "Surface Version:", "QSG RHI Backend:",
                                 "Using Supported QSG Backend:", "Using Software Dynamic GL:", "Using Multithreaded OpenGL:",
                                 "Init Parameters:", "  *  ", "No suitable graphics backend found"};
  lines.removeIf([](const QString& l) {
    for (const char* prefix : engine)
      if (l.startsWith(QLatin1String(prefix))) return true;
    return false;
  });
  return lines.join('\n');
}

ProgramRun runProgram(const QStringList& args, int timeoutMs = 30000) {
  QProcess p;
  p.start(TROVELA_BINARY, args);
  EXPECT_TRUE(p.waitForFinished(timeoutMs)) << args.join(" ").toStdString();
  return {p.exitCode(), p.exitStatus(), QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(Program, VersionAndHelpNeedNoDisplay) {
  qputenv("QT_QPA_PLATFORM", "no-such-platform");  // proves no GUI is started
  const ProgramRun version = runProgram({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "trovela 1.5\n");

  const ProgramRun help = runProgram({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--help", "--version", "--quit-after-show", "TROVELA_RESOURCE_DIR"})
    EXPECT_TRUE(help.out.contains(option)) << option;

  const ProgramRun wrong = runProgram({"--frobnicate"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_TRUE(wrong.err.contains("frobnicate"));
  qputenv("QT_QPA_PLATFORM", "offscreen");
}

TEST(Program, StartsOffscreenAndKeepsRunningUntilClosed) {
  QProcess p;
  p.setProcessChannelMode(QProcess::SeparateChannels);
  p.start(TROVELA_BINARY, QStringList{});
  ASSERT_TRUE(p.waitForStarted());
  // Still running after a while: it waits for its window to close.
  EXPECT_FALSE(p.waitForFinished(2000));
  ASSERT_EQ(p.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);  // a clean quit, like closing the window
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_EQ(unexpectedStderr(QString::fromLocal8Bit(p.readAllStandardError())), "");
}

TEST(Program, QuitAfterShowExitsCleanly) {
  const ProgramRun run = runProgram({"--quit-after-show"});
  EXPECT_EQ(run.status, QProcess::NormalExit);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(unexpectedStderr(run.err), "");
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
