// The real device-services tool (the build's devtool/trovela-devtool) against stand-ins:
// the service side of an iOS 17 phone (tests/peers/rsd/phone17.mjs) for the
// location process, and the virtual iPhone for what goes through lockdown.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "common/HttpPeer.h"
#include "common/TestSupport.h"
#include "ios/VirtualIphone.h"
#include "tunnel/Phone17Peer.h"

namespace {

QString toolPath() {
  return qEnvironmentVariable("TROVELA_RESOURCE_DIR") + QStringLiteral("/devtool/trovela-devtool");
}

// One run of the tool; standard input stays open until closed.
class Tool {
 public:
  explicit Tool(const QStringList& arguments, const QString& program = toolPath()) {
    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.start();
    process_.waitForStarted(10000);
  }
  ~Tool() {
    if (process_.state() != QProcess::NotRunning) process_.kill(), process_.waitForFinished(3000);
  }
  void send(const QByteArray& bytes) {
    process_.write(bytes);
    process_.waitForBytesWritten(5000);
  }
  void interrupt() { ::kill(static_cast<pid_t>(process_.processId()), SIGINT); }
  qint64 pid() const { return process_.processId(); }
  bool finished(int ms = 15000) { return process_.waitForFinished(ms); }
  int exitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
  QString stdErr() { return err_ += QString::fromUtf8(process_.readAllStandardError()); }
  QString stdOut() { return out_ += QString::fromUtf8(process_.readAllStandardOutput()); }

 private:
  QProcess process_;
  QString err_, out_;
};

// The forwarding side of the userspace tunnel helper (tests/peers/rsd/forwarder.mjs)
// in front of a phone's services on 127.0.0.2: its line "--rsd 127.0.0.1 LOCAL
// --forward CONTROL" first, then "ask ..." and "splice ..." records.
class Forwarder {
 public:
  explicit Forwarder(int phoneRsdPort) {
    process_.setProgram(QStringLiteral("node"));
    process_.setArguments({sourcePath(QStringLiteral("tests/peers/rsd/forwarder.mjs")),
                           QStringLiteral("--to"), QStringLiteral("127.0.0.2"), QStringLiteral("--rsd"),
                           QString::number(phoneRsdPort), QStringLiteral("--exit-with-stdin")});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (process_.waitForStarted(10000) && waitFor([](const QStringList& r) { return !r.isEmpty(); })) {
      tunnelLine = records().first();
    }
  }
  ~Forwarder() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) process_.kill(), process_.waitForFinished(3000);
  }
  QStringList records() {
    lines_ += QString::fromUtf8(process_.readAllStandardOutput());
    return lines_.split('\n', Qt::SkipEmptyParts);
  }
  bool waitFor(const std::function<bool(const QStringList&)>& done, int ms = 15000) {
    return processEventsUntil(
        [&] {
          process_.waitForReadyRead(20);
          return done(records());
        },
        std::chrono::milliseconds(ms));
  }
  QString tunnelLine;

 private:
  QProcess process_;
  QString lines_;
};

// The phone's instruments port, from the stand-in's first line "listening RSD DTX".
int instrumentsPort(Phone17& phone) {
  return phone.records().value(0).section(' ', 2, 2).toInt();
}

QStringList locationArgs(int rsdPort, const QString& lat, const QString& lng) {
  return {"developer", "dvt",       "simulate-location",      "set",
          "--rsd",     "127.0.0.1", QString::number(rsdPort), "--",
          lat,         lng};
}

QString coordinate(int i) {
  return QStringLiteral("%1 %2").arg(48.0 + i * 0.0001, 0, 'f', 4).arg(2.0 - i * 0.0001, 0, 'f', 4);
}

bool processGone(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// One run of the tool to its end. Its standard output is a socket that keeps
// the boundaries of every write(), so `writes` shows whether "true\n" came in
// one write, as the runner needs (it looks at each chunk on its own).
struct Finished {
  int status = -1;  // exit status; -1 when killed or not started
  QList<QByteArray> writes;
  QString err;
};

Finished runToEnd(const QStringList& arguments, std::chrono::seconds limit = std::chrono::seconds(40)) {
  Finished result;
  int out[2], err[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) return result;
  const QByteArray path = toolPath().toLocal8Bit();
  std::vector<QByteArray> words{path};
  for (const QString& a : arguments) words.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  QByteArray errBytes;
  bool outOpen = true, errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    char buffer[65536];
    if (fds[0].revents) {
      const ssize_t n = ::recv(out[0], buffer, sizeof buffer, 0);
      if (n > 0)
        result.writes << QByteArray(buffer, static_cast<int>(n));
      else
        outOpen = false;
    }
    if (fds[1].revents) {
      const ssize_t n = ::read(err[0], buffer, sizeof buffer);
      if (n > 0)
        errBytes.append(buffer, static_cast<int>(n));
      else
        errOpen = false;
    }
  }
  if (outOpen || errOpen) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ::close(err[0]);
  result.status = WIFEXITED(status) && !outOpen && !errOpen ? WEXITSTATUS(status) : -1;
  result.err = QString::fromUtf8(errBytes);
  return result;
}

}  // namespace

TEST(DevTool, StreamsEveryPositionOverOneSessionInOrderAndClearsOnInterrupt) {
  Phone17 phone;
  ASSERT_GT(phone.rsdPort, 0);
  Tool tool(locationArgs(phone.rsdPort, "48.0000", "2.0000"));
  ASSERT_TRUE(phone.waitFor([](const QStringList& r) { return r.filter("set ").size() == 1; }))
      << tool.stdErr().toStdString();

  // Each line waits for the phone to have the one before, so none is superseded.
  for (int i = 1; i <= 100; ++i) {
    tool.send((coordinate(i) + '\n').toUtf8());
    ASSERT_TRUE(phone.waitFor([&](const QStringList& r) { return r.filter("set ").size() == i + 1; }))
        << "position " << i << " never arrived; " << tool.stdErr().toStdString();
  }
  tool.interrupt();
  ASSERT_TRUE(tool.finished());
  EXPECT_EQ(tool.exitCode(), 0) << tool.stdErr().toStdString();
  ASSERT_TRUE(phone.waitFor([](const QStringList& r) { return r.contains("disconnect 1"); }));

  const QStringList records = phone.records();
  EXPECT_EQ(records.filter(QRegularExpression("^connect ")), QStringList{"connect 1"}) << "one session only";
  EXPECT_EQ(records.filter(QRegularExpression("^channel ")),
            QStringList{"channel 1 1 com.apple.instruments.server.services.LocationSimulation"});
  QStringList expected{"set 1 48 2"};
  for (int i = 1; i <= 100; ++i) {
    const QStringList words = coordinate(i).split(' ');
    expected << QStringLiteral("set 1 %1 %2").arg(words[0].toDouble()).arg(words[1].toDouble());
  }
  EXPECT_EQ(records.filter(QRegularExpression("^set ")), expected);
  // The clear comes after the last position, before the session ends.
  const int clear = records.indexOf("clear 1");
  EXPECT_GT(clear, records.lastIndexOf(QRegularExpression("^set ")));
  EXPECT_LT(clear, records.indexOf("disconnect 1"));
  EXPECT_FALSE(tool.stdErr().contains("ERROR"));
}

TEST(DevTool, LinesThatPileUpLeaveOnlyTheNewestToSend) {
  Phone17 phone({"--reply-delay-ms", "40"});
  ASSERT_GT(phone.rsdPort, 0);
  Tool tool(locationArgs(phone.rsdPort, "48.0000", "2.0000"));
  ASSERT_TRUE(phone.waitFor([](const QStringList& r) { return r.filter("set ").size() == 1; }));
  QByteArray burst;
  for (int i = 1; i <= 200; ++i) burst += (coordinate(i) + '\n').toUtf8();
  tool.send(burst);
  const QString last = QStringLiteral("set 1 %1 %2").arg(48.02).arg(1.98);
  ASSERT_TRUE(phone.waitFor([&](const QStringList& r) { return r.contains(last); }))
      << tool.stdErr().toStdString();
  tool.interrupt();
  ASSERT_TRUE(tool.finished());
  EXPECT_EQ(tool.exitCode(), 0);

  const QStringList sets = phone.records().filter(QRegularExpression("^set "));
  EXPECT_LT(sets.size(), 201) << "positions that were already outdated were still sent";
  EXPECT_EQ(sets.last(), last);
  double previous = 0;
  for (const QString& s : sets) {
    const double latitude = s.section(' ', 2, 2).toDouble();
    EXPECT_GT(latitude, previous) << "out of order: " << s.toStdString();
    previous = latitude;
  }
}

TEST(DevTool, AnUnusablePortIsAnErrorWithinSeconds) {
  // A port nobody listens on: bound, then given back.
  int closedPort = 0;
  {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    closedPort = server.serverPort();
  }
  Phone17 garbage({"--garbage"});
  Phone17 noInstruments({"--no-instruments"});
  const struct {
    const char* name;
    int port;
    const char* says;
  } cases[] = {
      {"closed port", closedPort, "ECONNREFUSED"},
      {"garbage", garbage.rsdPort, "no answer"},
      {"no instruments service", noInstruments.rsdPort, "com.apple.instruments.dtservicehub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.port, 0);
    Tool tool(locationArgs(c.port, "48.0", "2.0"));
    ASSERT_TRUE(tool.finished(15000)) << "still running";
    EXPECT_NE(tool.exitCode(), 0);
    const QString err = tool.stdErr();
    EXPECT_TRUE(err.startsWith("ERROR ")) << err.toStdString();
    EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
  }
}

TEST(DevTool, ASessionThePhoneEndsSaysTheTunnelWasClosed) {
  Phone17 phone({"--drop-after", "3"});
  ASSERT_GT(phone.rsdPort, 0);
  Tool tool(locationArgs(phone.rsdPort, "48.0000", "2.0000"));
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(phone.waitFor([&](const QStringList& r) { return r.filter("set ").size() == i; }));
    tool.send((coordinate(i) + '\n').toUtf8());
  }
  ASSERT_TRUE(tool.finished(15000));
  EXPECT_EQ(tool.exitCode(), 1);
  EXPECT_TRUE(tool.stdErr().contains("ERROR tunnel was closed")) << tool.stdErr().toStdString();
}

TEST(DevTool, TheLocationProcessEndsWithTheProgramThatStartedIt) {
  Phone17 phone;
  ASSERT_GT(phone.rsdPort, 0);
  // The "program": starts the tool with a standard input that a second process
  // keeps open, so only the program's death can end the tool; then it waits.
  QProcess program;
  program.setProgram("python3");
  program.setArguments(
      QStringList{"-c",
                  "import os, subprocess, sys, time\n"
                  "r, w = os.pipe()\n"
                  "holder = subprocess.Popen(['sleep', '120'], stdout=w)\n"
                  "tool = subprocess.Popen(sys.argv[1:], stdin=r, stdout=subprocess.DEVNULL)\n"
                  "os.close(r); os.close(w)\n"
                  "print(tool.pid, holder.pid, flush=True)\n"
                  "time.sleep(600)\n",
                  toolPath()} +
      locationArgs(phone.rsdPort, "48.0", "2.0"));
  program.start();
  // The line may arrive in pieces: wait for all of it.
  while (!program.canReadLine() && program.waitForReadyRead(10000)) {
  }
  ASSERT_TRUE(program.canReadLine()) << program.readAll().toStdString();
  const QStringList pids = QString::fromUtf8(program.readLine()).trimmed().split(' ');
  ASSERT_EQ(pids.size(), 2);
  const qint64 toolPid = pids[0].toLongLong(), holderPid = pids[1].toLongLong();
  ASSERT_TRUE(phone.waitFor([](const QStringList& r) { return r.filter("set ").size() == 1; }));

  program.kill();  // SIGKILL: the program gets no chance to clean up
  program.waitForFinished(5000);
  const bool gone = processEventsUntil([&] { return processGone(toolPid); }, std::chrono::seconds(10));
  ::kill(static_cast<pid_t>(holderPid), SIGKILL);
  if (!gone) ::kill(static_cast<pid_t>(toolPid), SIGKILL);
  EXPECT_TRUE(gone) << "the tool outlived the program";
  EXPECT_TRUE(phone.waitFor([](const QStringList& r) {
    return r.contains("clear 1") && r.contains("disconnect 1");
  })) << phone.records().join('\n').toStdString();
}

// What "remote start-tunnel" finds out before it opens a tunnel, the same for
// the userspace tunnel and the kernel one ("--kernel", which alone says that
// sudo took the password).
TEST(DevTool, TunnelRefusalsComeAtOnceInTheRunnersWords) {
  VirtualIphone iphone;
  ASSERT_TRUE(iphone.started());
  const QString udid = "00008101-000A1B2C3D4E5F60";
  iphone.must("plug " + udid + " usb");
  const struct {
    const char* name;
    QStringList setup;
    QStringList extra;
    const char* says;
    bool kernelOnly;
  } cases[] = {
      {"wifi", {}, {"-t", "wifi"}, "ERROR Wi-Fi tunnels are not supported here", false},
      {"iOS 17.2",
       {"set " + udid + " ProductVersion 17.2"},
       {},
       "ERROR iOS 17.2 has no lockdown tunnel",
       false},
      {"locked",
       {"set " + udid + " ProductVersion 17.5", "refuse " + udid + " password-protected"},
       {},
       "Device is password protected. Please unlock and retry",
       false},
      {"trust pending", {"refuse " + udid + " pairing-pending"}, {}, "Waiting user pairing consent", false},
      // iOS 17.5 and trusted: lockdown is asked for CoreDeviceProxy, which the
      // virtual iPhone does not offer. Here the proof of the kernel tunnel
      // without a phone ends; the userspace tunnel's helper is tested on its own.
      {"no CoreDeviceProxy", {"refuse " + udid + " none"}, {}, "ERROR the tunnel could not be opened", true},
  };
  for (const bool kernel : {true, false}) {
    for (const auto& c : cases) {
      if (c.kernelOnly && !kernel) continue;
      SCOPED_TRACE(QStringLiteral("%1, %2").arg(c.name, kernel ? "kernel" : "userspace").toStdString());
      for (const QString& line : c.setup) iphone.must(line);
      QStringList arguments{"remote", "start-tunnel", "--udid", udid};
      if (kernel) arguments << "--kernel";
      Tool tool(arguments + c.extra);
      ASSERT_TRUE(tool.finished(20000));
      EXPECT_NE(tool.exitCode(), 0);
      const QString err = tool.stdErr();
      EXPECT_EQ(err.startsWith("Creating host key & certificate\n"), kernel) << err.toStdString();
      EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
      EXPECT_FALSE(tool.stdOut().contains("--rsd ")) << "no tunnel line without a tunnel";
    }
    iphone.must("set " + udid + " ProductVersion 17.5");
    iphone.must("refuse " + udid + " none");
  }
  for (const bool kernel : {true, false}) {
    Tool gone(kernel ? QStringList{"remote", "start-tunnel", "--udid", "00008101-NOT-PLUGGED", "--kernel"}
                     : QStringList{"remote", "start-tunnel", "--udid", "00008101-NOT-PLUGGED"});
    ASSERT_TRUE(gone.finished(20000));
    EXPECT_TRUE(gone.stdErr().contains("ERROR Device not found")) << gone.stdErr().toStdString();
  }
}

// The userspace tunnel as the tool runs it: its helper (here the forwarding
// stand-in in front of the phone's services on 127.0.0.2, started as
// "trovela-devtool-tunnel UDID" beside a copy of the launcher) prints its
// forwarded RSD port and control port; the tool speaks RSD through them,
// prints the same line and stays. The location process given that line
// reaches the instruments service only through the control port. The helper
// ends with the tool, and a helper that fails ends the tool with its status.
TEST(DevTool, TheUserspaceTunnelAndTheLocationGoThroughTheForwardedPorts) {
  VirtualIphone iphone;
  ASSERT_TRUE(iphone.started());
  const QString udid = "00008101-000A1B2C3D4E5F61";
  iphone.must("plug " + udid + " usb");
  iphone.must("set " + udid + " ProductVersion 17.5");
  Phone17 phone({"--host", "127.0.0.2"});
  ASSERT_GT(phone.rsdPort, 0);
  const int dtx = instrumentsPort(phone);
  ASSERT_GT(dtx, 0);

  // The launcher finds its helpers beside itself.
  const QString folder = scratchDir() + "/userspace-tunnel";
  QDir().mkpath(folder);
  const QString launcher = folder + "/trovela-devtool";
  QFile::remove(launcher);
  ASSERT_TRUE(QFile::copy(toolPath(), launcher));
  QFile::link(QFileInfo(toolPath()).dir().filePath("trovela-devtool-lockdown"),
              folder + "/trovela-devtool-lockdown");
  const QString helper = folder + "/trovela-devtool-tunnel";
  QFile script(helper);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
  script.write(
      QStringLiteral("#!/bin/sh\n"
                     "echo \"$*\" > '%1/helper.args'\n"
                     "echo $$ > '%1/helper.pid'\n"
                     "if [ -f '%1/helper.fail' ]; then echo 'ERROR CoreDeviceProxy refused' >&2; exit 1; fi\n"
                     "exec node '%2' --to 127.0.0.2 --rsd %3 --exit-with-stdin\n")
          .arg(folder, sourcePath("tests/peers/rsd/forwarder.mjs"), QString::number(phone.rsdPort))
          .toUtf8());
  script.close();
  QFile::setPermissions(helper, QFile::permissions(helper) | QFileDevice::ExeUser);
  const auto fileText = [&](const QString& name) {
    QFile f(folder + "/" + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
  };

  Tool tunnel({"remote", "start-tunnel", "--udid", udid}, launcher);
  const QRegularExpression line("^--rsd 127\\.0\\.0\\.1 (\\d+) --forward (\\d+)$",
                                QRegularExpression::MultilineOption);
  ASSERT_TRUE(
      processEventsUntil([&] { return line.match(tunnel.stdOut()).hasMatch(); }, std::chrono::seconds(20)))
      << tunnel.stdErr().toStdString();
  const QRegularExpressionMatch printed = line.match(tunnel.stdOut());
  EXPECT_EQ(fileText("helper.args"), udid);
  EXPECT_FALSE(tunnel.stdErr().contains("Creating host key")) << "no password was asked for";
  EXPECT_TRUE(phone.records().contains("rsd-handshake")) << "the tool looked for the instruments service";
  const int rsdLocal = printed.captured(1).toInt();

  // Only the phone's RSD port is reachable on 127.0.0.1: without the control
  // port the instruments service is not.
  {
    Tool direct(locationArgs(rsdLocal, "48.0", "2.0"));
    ASSERT_TRUE(direct.finished(15000));
    EXPECT_NE(direct.exitCode(), 0);
    EXPECT_TRUE(direct.stdErr().contains(QStringLiteral("127.0.0.1:%1").arg(dtx)))
        << direct.stdErr().toStdString();
  }
  // Through it, one session takes every position in order and is cleared at the end.
  QStringList arguments{"developer", "dvt", "simulate-location", "set"};
  arguments << printed.captured(0).split(' ') << "--"
            << "48.0000"
            << "2.0000";
  Tool location(arguments);
  ASSERT_TRUE(phone.waitFor([](const QStringList& r) { return r.filter("set ").size() == 1; }))
      << location.stdErr().toStdString();
  for (int i = 1; i <= 20; ++i) {
    location.send((coordinate(i) + '\n').toUtf8());
    ASSERT_TRUE(phone.waitFor([&](const QStringList& r) { return r.filter("set ").size() == i + 1; }))
        << "position " << i << " never arrived; " << location.stdErr().toStdString();
  }
  location.interrupt();
  ASSERT_TRUE(location.finished());
  EXPECT_EQ(location.exitCode(), 0) << location.stdErr().toStdString();
  ASSERT_TRUE(phone.waitFor([](const QStringList& r) {
    return r.contains("clear 1") && r.contains("disconnect 1");
  })) << phone.records().join('\n').toStdString();
  const QStringList records = phone.records();
  EXPECT_EQ(records.filter(QRegularExpression("^connect ")), QStringList{"connect 1"});
  EXPECT_EQ(records.filter(QRegularExpression("^set ")).size(), 21);

  // The tunnel ends on SIGINT, and its helper with it.
  const qint64 helperPid = fileText("helper.pid").toLongLong();
  ASSERT_GT(helperPid, 0);
  EXPECT_FALSE(processGone(helperPid));
  tunnel.interrupt();
  ASSERT_TRUE(tunnel.finished());
  EXPECT_EQ(tunnel.exitCode(), 0);
  EXPECT_TRUE(processEventsUntil([&] { return processGone(helperPid); }, std::chrono::seconds(5)))
      << "the helper outlived the tunnel";

  // A helper that cannot open the tunnel: its ERROR line, its status, no tunnel line.
  QFile(folder + "/helper.fail").open(QIODevice::WriteOnly);
  Tool refused({"remote", "start-tunnel", "--udid", udid}, launcher);
  ASSERT_TRUE(refused.finished(20000));
  EXPECT_EQ(refused.exitCode(), 1);
  EXPECT_TRUE(refused.stdErr().contains("ERROR CoreDeviceProxy refused")) << refused.stdErr().toStdString();
  EXPECT_FALSE(refused.stdOut().contains("--rsd"));
}

// The location process with a control port that is of no use: a closed one,
// and words that are no tunnel's.
TEST(DevTool, AControlPortThatForwardsNothingIsAnError) {
  int closedPort = 0;
  {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    closedPort = server.serverPort();
  }
  Phone17 phone({"--host", "127.0.0.2"});
  ASSERT_GT(phone.rsdPort, 0);
  Forwarder forwarder(phone.rsdPort);
  ASSERT_FALSE(forwarder.tunnelLine.isEmpty());
  const QString rsdLocal = forwarder.tunnelLine.section(' ', 2, 2);
  const struct {
    const char* name;
    QStringList tunnel;
    int status;
    const char* says;
  } cases[] = {
      {"closed control port",
       {"--rsd", "127.0.0.1", rsdLocal, "--forward", QString::number(closedPort)},
       1,
       "control port"},
      {"control port 0", {"--rsd", "127.0.0.1", rsdLocal, "--forward", "0"}, 2, "not a port: 0"},
      {"another word", {"--rsd", "127.0.0.1", rsdLocal, "--through", "5"}, 2, "usage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tool tool(QStringList{"developer", "dvt", "simulate-location", "set"} + c.tunnel +
              QStringList{"--", "48.0", "2.0"});
    ASSERT_TRUE(tool.finished(15000)) << "still running";
    EXPECT_EQ(tool.exitCode(), c.status);
    EXPECT_TRUE(tool.stdErr().startsWith("ERROR ")) << tool.stdErr().toStdString();
    EXPECT_TRUE(tool.stdErr().contains(c.says)) << tool.stdErr().toStdString();
  }
  EXPECT_TRUE(phone.recordsStartingWith("set ").isEmpty());
}

// Someone who finds the tool in the resource folder and runs it by hand gets
// its usage: asked for, on standard output with status 0; with nothing or an
// unknown command, on standard error with status 2 after what was wrong.
TEST(DevTool, TellsItsUsageWhenAskedOrGivenNothingItKnows) {
  const struct {
    QStringList args;
    int status;
    bool onStdout;
    const char* error;
  } cases[] = {
      {{"--help"}, 0, true, ""},
      {{}, 2, false, ""},
      {{"frobnicate", "now"}, 2, false, "ERROR unknown command: frobnicate now\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    Tool tool(c.args);
    ASSERT_TRUE(tool.finished());
    EXPECT_EQ(tool.exitCode(), c.status);
    const QString usageStream = c.onStdout ? tool.stdOut() : tool.stdErr();
    for (const char* command : {"amfi developer-mode-status", "remote start-tunnel", "simulate-location set",
                                "image fetch-personalized"})
      EXPECT_TRUE(usageStream.contains(QLatin1String(command))) << usageStream.toStdString();
    if (c.onStdout) {
      EXPECT_TRUE(tool.stdErr().isEmpty()) << tool.stdErr().toStdString();
    } else {
      EXPECT_TRUE(tool.stdErr().startsWith(QLatin1String(c.error) + QLatin1String(*c.error ? "" : "usage: ")))
          << tool.stdErr().toStdString();
    }
  }
}

// The developer-mode query as the runner sees it: "true\n" or "false\n" in
// one write and status 0, or the runner's words for what went wrong.
TEST(DevTool, DeveloperModeStatusAnswersInOneWrite) {
  VirtualIphone iphone;
  ASSERT_TRUE(iphone.started());
  const QString udid = "00008120-0011223344556677";
  iphone.must("set " + udid + " ProductVersion 17.5");
  iphone.must("plug " + udid + " usb");
  const struct {
    const char* name;
    QStringList setup;
    QList<QByteArray> writes;  // standard output, write by write
    bool answered;
    const char* says;  // on standard error, when not answered
  } cases[] = {
      {"on", {"devmode " + udid + " on"}, {"true\n"}, true, ""},
      {"off", {"devmode " + udid + " off"}, {"false\n"}, true, ""},
      {"no such value (before iOS 16)", {"devmode " + udid + " none"}, {}, false, "ERROR "},
      {"locked",
       {"devmode " + udid + " on", "refuse " + udid + " password-protected"},
       {},
       false,
       "Device is password protected. Please unlock and retry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& line : c.setup) iphone.must(line);
    const Finished run = runToEnd({"amfi", "developer-mode-status", "--udid", udid});
    EXPECT_EQ(run.writes, c.writes) << run.err.toStdString();
    if (c.answered) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, QString());
    } else {
      EXPECT_GT(run.status, 0) << "a question not answered must not look answered";
      EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
    }
  }
  const Finished gone = runToEnd({"amfi", "developer-mode-status", "--udid", "00008120-NOT-PLUGGED"});
  EXPECT_GT(gone.status, 0);
  EXPECT_TRUE(gone.writes.isEmpty());
  EXPECT_TRUE(gone.err.contains("ERROR Device not found")) << gone.err.toStdString();
}

// Revealing the setting sends the phone's developer-mode service action 0.
TEST(DevTool, RevealDeveloperModeAsksThePhoneToShowTheSetting) {
  VirtualIphone iphone;
  ASSERT_TRUE(iphone.started());
  const QString udid = "00008120-0011223344556677";
  iphone.must("set " + udid + " ProductVersion 17.5");
  iphone.must("plug " + udid + " usb");
  const QString asked = "amfi " + udid + " action=0";
  const struct {
    const char* name;
    QStringList setup;
    bool revealed;
    const char* says;  // on standard error when not revealed
  } cases[] = {
      {"off", {"devmode " + udid + " off"}, true, ""},
      {"on", {"devmode " + udid + " on"}, true, ""},
      // Not an "ERROR": the runner would take that for a phone gone away.
      {"service refused",
       {"refuse " + udid + " service-unavailable"},
       false,
       "Could not reveal the developer-mode setting"},
      {"locked",
       {"refuse " + udid + " password-protected"},
       false,
       "Device is password protected. Please unlock and retry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& line : c.setup) iphone.must(line);
    iphone.clearLog();
    const Finished run = runToEnd({"amfi", "reveal-developer-mode", "--udid", udid});
    EXPECT_FALSE(run.err.contains("ERROR")) << run.err.toStdString();
    if (c.revealed) {
      EXPECT_EQ(run.status, 0) << run.err.toStdString();
      EXPECT_EQ(iphone.logStartingWith("amfi "), QStringList{asked});
    } else {
      EXPECT_GT(run.status, 0);
      EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
      EXPECT_TRUE(iphone.logStartingWith("amfi ").isEmpty());
    }
  }
}

// ---------------------------------------------------------------- the kernel tunnel under the real sudo

namespace {

struct Ran {
  int status = -1;  // -1: did not start, was killed or took too long
  QString out, err;
};

Ran runAndWait(const QString& program, const QStringList& arguments, int ms = 30000) {
  QProcess process;
  process.start(program, arguments);
  Ran ran;
  if (!process.waitForStarted(10000)) return ran;
  if (!process.waitForFinished(ms)) {
    process.kill();
    process.waitForFinished(3000);
  } else if (process.exitStatus() == QProcess::NormalExit) {
    ran.status = process.exitCode();
  }
  ran.out = QString::fromUtf8(process.readAllStandardOutput());
  ran.err = QString::fromUtf8(process.readAllStandardError());
  return ran;
}

// The processes below `root`, children first.
QList<qint64> descendantsOf(qint64 root) {
  QList<qint64> found{root};
  for (qsizetype i = 0; i < found.size(); ++i) {
    const QStringList all = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : all) {
      bool number = false;
      const qint64 pid = name.toLongLong(&number);
      if (!number) continue;
      QFile stat("/proc/" + name + "/stat");
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QByteArray text = stat.readAll();
      if (text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong() == found[i]) found << pid;
    }
  }
  found.removeFirst();
  return found;
}

QByteArray procFile(qint64 pid, const QString& name) {
  QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ids of a /proc/PID/status line ("Uid:", "Gid:", "Groups:"), or of a
// thread's ("task/TID/status").
QStringList statusIds(qint64 pid, const QString& field, const QString& file = "status") {
  for (const QString& line : QString::fromLatin1(procFile(pid, file)).split('\n')) {
    if (line.startsWith(field))
      return line.mid(field.size()).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
  }
  return {};
}

// What a test needs to run the tool as a user of its own under the real sudo,
// in a network namespace of its own; each part is taken back at the end. Any
// part that cannot be had skips the test, saying why.
class SudoScene {
 public:
  static constexpr const char* kUser = "trovela-tunnel-test";

  QString skipReason;  // empty: ready
  QString netns, home;
  uint uid = 0, gid = 0;

  SudoScene() {
    if (::geteuid() != 0) {
      skipReason = "needs root: it creates a user, a sudoers rule and a network namespace";
      return;
    }
    for (const char* program :
         {"/usr/bin/sudo", "/usr/bin/setpriv", "/usr/sbin/visudo", "/usr/sbin/useradd"}) {
      if (!QFileInfo(program).isExecutable()) {
        skipReason = QStringLiteral("%1 is missing").arg(program);
        return;
      }
    }
    if (!QFileInfo("/dev/net/tun").exists()) {
      skipReason = "no /dev/net/tun";
      return;
    }
    netns = QStringLiteral("trovela-kt-%1").arg(::getpid());
    const Ran made = runAndWait("ip", {"netns", "add", netns});
    if (made.status != 0) {
      skipReason = "no network namespace could be made: " + made.err.trimmed();
      netns.clear();
      return;
    }
    runAndWait("ip", {"netns", "exec", netns, "ip", "link", "set", "lo", "up"});

    if (runAndWait("id", {"-u", kUser}).status != 0) {
      const Ran added = runAndWait("useradd", {"-m", kUser});
      if (added.status != 0) {
        skipReason = "the test user could not be made: " + added.err.trimmed();
        return;
      }
    }
    uid = runAndWait("id", {"-u", kUser}).out.trimmed().toUInt();
    gid = runAndWait("id", {"-g", kUser}).out.trimmed().toUInt();
    home =
        QString::fromUtf8(runAndWait("getent", {"passwd", kUser}).out.trimmed().section(':', 5, 5).toUtf8());
    if (uid == 0 || home.isEmpty() || !QFileInfo(home).isDir()) {
      skipReason = "the test user has no home or is root";
      return;
    }

    // The user may run the tool through sudo, with no password.
    const QString rule = scratchDir() + "/sudoers-kernel-tunnel";
    QFile file(rule);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(QStringLiteral("%1 ALL=(root) NOPASSWD: %2\n").arg(kUser, toolPath()).toUtf8());
    file.close();
    const Ran checked = runAndWait("visudo", {"-cf", rule});
    if (checked.status != 0) {
      skipReason = "the sudoers rule for the tool's path does not parse: " + checked.out + checked.err;
      return;
    }
    sudoers_ = QStringLiteral("/etc/sudoers.d/trovela-kernel-tunnel-test-%1").arg(::getpid());
    if (runAndWait("install", {"-m", "0440", rule, sudoers_}).status != 0) {
      skipReason = "the sudoers rule could not be put into /etc/sudoers.d";
      sudoers_.clear();
      return;
    }
    // The tool and its runtime must be open to that user (a build tree in a
    // private folder is not).
    if (asUser({toolPath(), "--help"}).status != 0) {
      skipReason = "the build tree is not open to another user: " + toolPath();
      return;
    }
  }
  ~SudoScene() {
    if (!sudoers_.isEmpty()) QFile::remove(sudoers_);
    if (!netns.isEmpty()) runAndWait("ip", {"netns", "delete", netns});
  }

  // The command line that runs `command` as the test user (with its groups),
  // in the namespace when `inNamespace`.
  QStringList asUserCommand(const QStringList& command, bool inNamespace = false) const {
    QStringList line;
    if (inNamespace)
      line << "ip"
           << "netns"
           << "exec" << netns;
    line << "setpriv" << QStringLiteral("--reuid=%1").arg(kUser) << QStringLiteral("--regid=%1").arg(kUser)
         << "--init-groups"
         << "--";
    return line + command;
  }
  Ran asUser(const QStringList& command, bool inNamespace = false) const {
    const QStringList line = asUserCommand(command, inNamespace);
    return runAndWait(line.first(), line.mid(1));
  }
  // Files under the user's home that root owns.
  QStringList rootOwnedInHome() const {
    QStringList owned;
    QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      struct stat s {};
      if (::lstat(path.toLocal8Bit().constData(), &s) == 0 && s.st_uid == 0) owned << path;
    }
    return owned;
  }

 private:
  QString sudoers_;
};

}  // namespace

// The kernel tunnel as the program starts it, with the real sudo: a user who
// may run the tool through sudo starts it in a network namespace of the test's
// own, against the virtual iPhone's tunnel service (whose network stack leads
// to the stand-in of the phone's services). The disk image was fetched by the
// user beforehand ("image fetch-personalized", its own environment) and is
// named to the tunnel, and usbmuxd's address comes as an argument (sudo drops
// USBMUXD_SOCKET_ADDRESS). Once the tunnel's line is out, the tool runs as that
// user alone; a location process of that user reaches the phone through the
// TUN device; the device goes with the tunnel; nothing in the user's home is
// root's. A phone that needs the image is served only from the folder given.
TEST(DevTool, TheKernelTunnelUnderSudoGoesOnAsTheUserWhoRanIt) {
  SudoScene scene;
  if (!scene.skipReason.isEmpty()) GTEST_SKIP() << scene.skipReason.toStdString();
  VirtualIphone iphone;
  ASSERT_TRUE(iphone.started());
  // usbmuxd's socket, for the lockdown helper that runs as the user.
  QFile::setPermissions(scratchDir(), QFile::permissions(scratchDir()) | QFileDevice::ExeOther);
  const QString socket = scratchDir() + "/usbmuxd.sock";
  QFile::setPermissions(socket,
                        QFile::permissions(socket) | QFileDevice::ReadOther | QFileDevice::WriteOther);
  const QString udid = "00008030-0017A4E01E38802E";
  iphone.must("plug " + udid + " usb");
  iphone.must("set " + udid + " ProductVersion 17.5");

  // The program's first step, as the user: the image files into the user's data folder.
  HttpPeer images(scratchDir() + "/kernel-tunnel-images.log");
  ASSERT_TRUE(images.ok());
  const QString dataFolder = scene.home + "/.local/share/trovela";
  QDir(dataFolder).removeRecursively();
  const Ran fetched = scene.asUser({"env", "-u", "XDG_DATA_HOME", "HOME=" + scene.home,
                                    "TROVELA_DISK_IMAGE_URL=" + images.base() + "files/", toolPath(), "image",
                                    "fetch-personalized"});
  ASSERT_EQ(fetched.status, 0) << fetched.err.toStdString();
  const QString imageFolder = fetched.out.trimmed();
  EXPECT_EQ(imageFolder, dataFolder + "/Drivers/Personalized");
  for (const char* name : {"Image.dmg", "BuildManifest.plist", "Image.dmg.trustcache"}) {
    const QFileInfo file(imageFolder + "/" + name);
    EXPECT_TRUE(file.isFile() && file.size() > 0) << name;
    EXPECT_EQ(file.ownerId(), scene.uid) << name;
  }

  const auto tunnelCommand = [&](const QStringList& extra) {
    return scene.asUserCommand(QStringList{"/usr/bin/sudo", "-n", toolPath(), "remote", "start-tunnel",
                                           "--udid", udid, "--kernel", "--usbmuxd", "UNIX:" + socket} +
                                   extra,
                               true);
  };
  // The namespace's TUN devices, one line each.
  const auto tunDevices = [&] {
    const QStringList links =
        runAndWait("ip", {"netns", "exec", scene.netns, "ip", "-o", "link", "show"}).out.split('\n');
    return links.filter(QRegularExpression("^\\d+: tun")).join('\n');
  };

  {
    Phone17 phone;
    ASSERT_GT(phone.rsdPort, 0);
    iphone.must(QStringLiteral("tunnel %1 %2 %3").arg(udid).arg(phone.rsdPort).arg(instrumentsPort(phone)));
    const QStringList command = tunnelCommand({"--image-folder", imageFolder});
    Tool tunnel(command.mid(1), command.first());
    const QRegularExpression line("^--rsd (\\S+) (\\d+)$", QRegularExpression::MultilineOption);
    ASSERT_TRUE(
        processEventsUntil([&] { return line.match(tunnel.stdOut()).hasMatch(); }, std::chrono::seconds(40)))
        << tunnel.stdErr().toStdString();
    const QRegularExpressionMatch printed = line.match(tunnel.stdOut());
    EXPECT_EQ(printed.captured(2).toInt(), phone.rsdPort);
    EXPECT_TRUE(tunnel.stdErr().startsWith("Creating host key & certificate\n"))
        << tunnel.stdErr().toStdString();
    EXPECT_FALSE(tunnel.stdErr().contains("ERROR")) << tunnel.stdErr().toStdString();
    EXPECT_TRUE(iphone.logStartingWith("tunnel-up " + udid).size() == 1)
        << iphone.log().join('\n').toStdString();

    // The tool (Node, below sudo) is the user's, every id of it, and has none of root's groups.
    qint64 node = 0;
    for (const qint64 pid : descendantsOf(tunnel.pid())) {
      if (procFile(pid, "cmdline").contains("main.mjs")) node = pid;
    }
    ASSERT_GT(node, 0) << "no tool process below sudo";
    const QString uid = QString::number(scene.uid), gid = QString::number(scene.gid);
    EXPECT_EQ(statusIds(node, "Uid:"), (QStringList{uid, uid, uid, uid}));
    EXPECT_EQ(statusIds(node, "Gid:"), (QStringList{gid, gid, gid, gid}));
    EXPECT_FALSE(statusIds(node, "Groups:").contains("0"));
    // Every thread of it too, the TUN forwarder's (started as root) among them.
    const QStringList threads =
        QDir(QStringLiteral("/proc/%1/task").arg(node)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_GT(threads.size(), 1);
    for (const QString& thread : threads) {
      EXPECT_EQ(statusIds(node, "Uid:", "task/" + thread + "/status"), (QStringList{uid, uid, uid, uid}))
          << "thread " << thread.toStdString();
    }
    EXPECT_TRUE(tunDevices().contains("tun")) << "the TUN device is in the namespace";

    // A location process of the user's, through the tunnel's address.
    QStringList setArgs{"developer", "dvt", "simulate-location", "set"};
    setArgs << printed.captured(0).split(' ') << "--"
            << "48.0000"
            << "2.0000";
    const QStringList locationCommand = scene.asUserCommand(QStringList{toolPath()} + setArgs, true);
    Tool location(locationCommand.mid(1), locationCommand.first());
    ASSERT_TRUE(phone.waitFor([](const QStringList& r) { return r.filter("set ").size() == 1; }, 30000))
        << location.stdErr().toStdString();
    for (int i = 1; i <= 5; ++i) {
      location.send((coordinate(i) + '\n').toUtf8());
      ASSERT_TRUE(phone.waitFor([&](const QStringList& r) { return r.filter("set ").size() == i + 1; }))
          << "position " << i << " never arrived; " << location.stdErr().toStdString();
    }
    location.interrupt();
    ASSERT_TRUE(location.finished());
    EXPECT_TRUE(phone.waitFor([](const QStringList& r) { return r.contains("clear 1"); }));

    // The end: the tunnel's closer, run as the user, takes the device along.
    tunnel.interrupt();
    const bool ended = tunnel.finished(15000);
    if (!ended) ::kill(static_cast<pid_t>(node), SIGKILL);
    ASSERT_TRUE(ended) << tunnel.stdErr().toStdString();
    EXPECT_EQ(tunnel.exitCode(), 0) << tunnel.stdErr().toStdString();
    EXPECT_TRUE(processGone(node));
    EXPECT_TRUE(processEventsUntil([&] { return tunDevices().isEmpty(); }, std::chrono::seconds(5)))
        << tunDevices().toStdString();
  }

  // A phone without the instruments service needs the image: the tool reads
  // it from the folder given, as the user (these files are no image: the
  // manifest is no plist, which ends the mount before anything would be
  // signed), says which files a folder lacks, and without a folder says the
  // program had no image.
  const struct {
    const char* name;
    QStringList extra;
    const char* says;
  } cases[] = {
      {"the program's folder", {"--image-folder", imageFolder}, "XML"},
      {"a folder without the files", {"--image-folder", scene.home}, "lacks Image.dmg, BuildManifest.plist"},
      {"no folder", {}, "the program had no image to give"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Phone17 phone({"--no-instruments"});
    ASSERT_GT(phone.rsdPort, 0);
    iphone.must(QStringLiteral("tunnel %1 %2 %3").arg(udid).arg(phone.rsdPort).arg(instrumentsPort(phone)));
    const QStringList command = tunnelCommand(c.extra);
    Tool tunnel(command.mid(1), command.first());
    ASSERT_TRUE(tunnel.finished(40000)) << tunnel.stdErr().toStdString();
    EXPECT_EQ(tunnel.exitCode(), 1);
    const QString err = tunnel.stdErr();
    EXPECT_TRUE(err.contains("ERROR the developer services could not be reached")) << err.toStdString();
    EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
    EXPECT_FALSE(tunnel.stdOut().contains("--rsd"));
    EXPECT_TRUE(phone.waitFor([](const QStringList& r) { return r.contains("rsd-handshake"); }))
        << "it reached the phone through the tunnel first";
  }
  EXPECT_TRUE(tunDevices().isEmpty()) << tunDevices().toStdString();

  // Run as root with sudo's names for the user made useless, the tool opens
  // nothing: it could not go on as anyone but root.
  const Ran unnamed = runAndWait("env", {"SUDO_UID=someone", "SUDO_GID=0", toolPath(), "remote",
                                         "start-tunnel", "--udid", udid, "--kernel"});
  EXPECT_EQ(unnamed.status, 1);
  EXPECT_TRUE(unnamed.err.contains("ERROR the kernel tunnel cannot tell which user to go on as"))
      << unnamed.err.toStdString();
  EXPECT_EQ(iphone.logStartingWith("tunnel-request ").size(), 4) << "a tunnel was asked for";

  // Every request for an image file came from the user's fetch: three.
  EXPECT_EQ(images.requests().size(), 3);
  EXPECT_EQ(scene.rootOwnedInHome(), QStringList());
}
