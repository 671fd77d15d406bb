// The userspace tunnel to an iPhone on iOS 17.4+: the handshake's reading, and
// the real helper (devtool/trovela-devtool-tunnel) against the virtual iPhone,
// whose tunnel service ends in a network stack of its own that leads to
// loopback ports of this machine.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "CdTunnel.h"
#include "common/TestSupport.h"
#include "ios/VirtualIphone.h"

namespace {

const QString kUdid = QStringLiteral("00008030-0017A4E01E38802E");

// The helper is looked up under whatever folder TROVELA_RESOURCE_DIR names at the moment of the
// call, so it follows any change made to that variable before a helper starts.
QString helperPath() {
  return qEnvironmentVariable("TROVELA_RESOURCE_DIR") + QStringLiteral("/devtool/trovela-devtool-tunnel");
}

// ---------------------------------------------------------------- the handshake

TEST(TunnelHandshake, AnswersAreReadOrRefusedWithWhatIsWrong) {
  // A well-formed phone answer. Every refused case below is this text with one fragment replaced,
  // so each one differs from an accepted answer in a single field.
  const std::string good =
      R"({"type":"serverHandshakeResponse","clientParameters":{"address":"fd35:d15d:9fc5::2",)"
      R"("netmask":"ffff:ffff:ffff:ffff::","mtu":1280},"serverAddress":"fd35:d15d:9fc5::1","serverRSDPort":58783})";
  const auto parsed = cdtunnel::parseResponse(good);
  ASSERT_TRUE(parsed.response) << parsed.error;
  EXPECT_EQ(parsed.response->clientAddress, "fd35:d15d:9fc5::2");
  // The netmask "ffff:ffff:ffff:ffff::" has four groups of sixteen one bits, so it is read as a
  // prefix length of 4 × 16 = 64.
  EXPECT_EQ(parsed.response->prefixLength, 64u);
  EXPECT_EQ(parsed.response->mtu, 1280u);
  EXPECT_EQ(parsed.response->serverAddress, "fd35:d15d:9fc5::1");
  EXPECT_EQ(parsed.response->rsdPort, 58783);

  // Replaces the first occurrence of from in the good answer. from must appear in that text for
  // the replacement to land where the case intends.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each refused answer is paired with a fragment that the parser's error must contain. The test
  // therefore checks both that the answer is refused and that the reason names the bad field or
  // value; an MTU sent as a string is reported as missing.
  const struct {
    std::string json;
    std::string why;
  } refused[] = {
      {"{\"type\": serverHandshake", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {with("serverHandshakeResponse", "clientHandshakeRequest"), "\"type\""},
      {with("\"mtu\":1280", "\"mtu\":0"), "\"mtu\" is 0"},
      {with("\"mtu\":1280", "\"mtu\":70000"), "\"mtu\" is 70000"},
      {with("\"mtu\":1280", "\"mtu\":1500.5"), "\"mtu\""},
      {with("\"mtu\":1280", "\"mtu\":\"1280\""), "\"mtu\" is missing"},
      {with("\"serverAddress\":\"fd35:d15d:9fc5::1\"", "\"serverAddress\":\"10.0.0.1\""),
       "\"serverAddress\""},
      {with("\"address\":\"fd35:d15d:9fc5::2\"", "\"address\":\"\""), "\"address\""},
      {with("ffff:ffff:ffff:ffff::", "ffff:0:ffff::"), "\"netmask\""},
      {with("58783", "0"), "\"serverRSDPort\" is 0"},
      {with("58783", "65536"), "\"serverRSDPort\" is 65536"},
  };
  // For every case the response must be empty and the error must carry the fragment. The JSON and
  // the error are streamed into the failure so the case that broke can be told apart.
  for (const auto& c : refused) {
    const auto r = cdtunnel::parseResponse(c.json);
    EXPECT_FALSE(r.response) << c.json;
    EXPECT_NE(r.error.find(c.why), std::string::npos) << c.json << " -> " << r.error;
  }

  // What the computer sends, as the phone reads it, framed with the magic and a big-endian length.
  const std::string framed = cdtunnel::frame(cdtunnel::requestJson(cdtunnel::kRequestedMtu));
  // The frame must hold at least a whole header before the magic is compared and bodyLength reads
  // the length field.
  ASSERT_GE(framed.size(), cdtunnel::kHeaderSize);
  EXPECT_EQ(framed.substr(0, 8), "CDTunnel");
  // The header's length must equal the bytes after the header. Header plus body is then the whole
  // frame, and the body alone parses back into the request with the requested MTU.
  const auto length = cdtunnel::bodyLength(reinterpret_cast<const unsigned char*>(framed.data()));
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, framed.size() - cdtunnel::kHeaderSize);
  const auto request = cdtunnel::parseRequest(framed.substr(cdtunnel::kHeaderSize));
  ASSERT_TRUE(request.request) << request.error;
  EXPECT_EQ(request.request->mtu, cdtunnel::kRequestedMtu);
  // The eight bytes differ from "CDTunnel" only in the last letter, and bodyLength gives no length
  // when the magic does not match.
  EXPECT_FALSE(cdtunnel::bodyLength(reinterpret_cast<const unsigned char*>("CDTunnex\0\1")));
}

// ---------------------------------------------------------------- the helper

// A loopback TCP server that sends back what it gets, on a thread of its own.
class EchoServer {
 public:
  // sin_port is left at zero, so bind lets the kernel pick a free loopback port. getsockname then
  // reads the chosen port back into port.
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    // The accept loop runs until accept fails, which the destructor causes by shutting the
    // listening socket. Each accepted connection gets a detached thread that echoes until the peer
    // ends the stream.
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // Counts the connections the tunnel delivered to this server.
        ++accepted;
        std::thread([c] {
          char buffer[65536];
          for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;) {
            // A send that writes fewer bytes than were received ends the echo. MSG_NOSIGNAL keeps
            // a vanished peer from raising SIGPIPE in the test process.
            if (::send(c, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
          }
          ::close(c);
        }).detach();
      }
    });
  }
  // Shutting the listening socket wakes the blocked accept so the loop returns and join can
  // finish. The detached per-connection threads are not waited for.
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port = 0;
  std::atomic<int> accepted{0};

 private:
  int fd_ = -1;
  std::thread thread_;
};

// Returns a socket connected to the given loopback port, or -1 when connect fails. The ten-second
// receive timeout bounds every later recv on it.
int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One question to the helper's control port.
QString askControl(uint16_t control, const QByteArray& question) {
  const int fd = connectTo(control);
  // A marker text in place of an answer makes a failed connection show up as a readable mismatch
  // in the comparisons.
  if (fd < 0) return QStringLiteral("(no connection)");
  ::send(fd, question.constData(), static_cast<size_t>(question.size()), MSG_NOSIGNAL);
  QByteArray answer;
  char buffer[64];
  // Reads until the helper closes the connection or the receive timeout runs out, so the result is
  // everything the helper wrote for this one question.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<int>(n));
  ::close(fd);
  return QString::fromUtf8(answer);
}

struct Ports {
  uint16_t rsd = 0;
  uint16_t control = 0;
};

// Runs the helper as a child process and gathers its output across calls. A helper still running
// when the object goes away is killed.
class TunnelHelper {
 public:
  explicit TunnelHelper(const QStringList& arguments = {kUdid}) {
    process_.setProgram(helperPath());
    process_.setArguments(arguments);
    process_.start();
    process_.waitForStarted(10000);
  }
  ~TunnelHelper() {
    // The comma operator kills the helper and then waits up to three seconds for it to end.
    if (process_.state() != QProcess::NotRunning) process_.kill(), process_.waitForFinished(3000);
  }
  // The forwarded ports from the line "--rsd 127.0.0.1 RSD --forward CONTROL", once it came.
  std::optional<Ports> ports() {
    // Only a first line of exactly this shape counts; both port numbers are captured.
    static const QRegularExpression line(QStringLiteral("^--rsd 127\\.0\\.0\\.1 (\\d+) --forward (\\d+)$"));
    // Polls in 20 ms steps until a whole first line has arrived or the helper has exited.
    processEventsUntil([&] {
      process_.waitForReadyRead(20);
      out_ += QString::fromUtf8(process_.readAllStandardOutput());
      return out_.contains('\n') || process_.state() == QProcess::NotRunning;
    });
    // Only the first line is matched, so a helper that exited with an error and no port line
    // yields nullopt.
    const auto m = line.match(out_.section('\n', 0, 0));
    if (!m.hasMatch()) return std::nullopt;
    return Ports{static_cast<uint16_t>(m.captured(1).toUInt()),
                 static_cast<uint16_t>(m.captured(2).toUInt())};
  }
  bool finished(int ms = 20000) { return process_.waitForFinished(ms); }
  // A crash or a kill gives -1, which matches neither the 0 nor the 1 that the tests expect.
  int exitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
  // err and out append newly arrived output to what was already collected, so each call returns
  // everything seen so far.
  QString err() { return err_ += QString::fromUtf8(process_.readAllStandardError()); }
  QString out() { return out_ += QString::fromUtf8(process_.readAllStandardOutput()); }
  void closeInput() { process_.closeWriteChannel(); }
  qint64 pid() const { return process_.processId(); }

 private:
  QProcess process_;
  QString out_, err_;
};

class UserspaceTunnel : public ::testing::Test {
 protected:
  // The virtual phone reports iOS 17.5 and is plugged in over USB. Its tunnel service is pointed
  // at the echo server's port, so a connection through the tunnel ends at echo.
  void SetUp() override {
    ASSERT_TRUE(phone.started());
    phone.must(QStringLiteral("set %1 ProductVersion 17.5").arg(kUdid));
    phone.must(QStringLiteral("plug %1 usb").arg(kUdid));
    phone.must(QStringLiteral("tunnel %1 %2").arg(kUdid).arg(echo.port));
  }
  VirtualIphone phone;
  EchoServer echo;
};

TEST_F(UserspaceTunnel, CarriesTcpBothWaysToThePhonesPortsUntilItsInputEnds) {
  TunnelHelper helper;
  const auto ports = helper.ports();
  ASSERT_TRUE(ports) << helper.out().toStdString() << helper.err().toStdString();

  // A megabyte there and back through both stacks, whole and in order.
  std::string data(1 << 20, '\0');
  // The fixed seed 7 makes the megabyte the same on every run.
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
  const int fd = connectTo(ports->rsd);
  ASSERT_GE(fd, 0);
  // Sending on a second thread while this one reads keeps both directions moving. Sending the
  // whole megabyte before reading could stall once the buffers along the path fill.
  std::thread writer([&] { ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
  std::string back;
  char buffer[65536];
  // The loop stops when every byte is back or when the stream ends or times out early. The size
  // check below tells these apart.
  while (back.size() < data.size()) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    back.append(buffer, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
  // Our end of the stream ends: the phone's side ends too and so does ours.
  ::shutdown(fd, SHUT_WR);
  // recv returning 0 means the helper closed its side after the phone's side ended.
  EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 0);
  ::close(fd);

  // The control port: the same phone port is the same local port; nonsense is refused.
  EXPECT_EQ(askControl(ports->control, QByteArray::number(echo.port) + "\n"),
            QString::number(ports->rsd) + "\n");
  // A number followed by other characters, and the port 0, are both answered with an error line
  // that names the input.
  EXPECT_EQ(askControl(ports->control, "49152x\n"), QStringLiteral("ERROR not a port: 49152x\n"));
  EXPECT_EQ(askControl(ports->control, "0\n"), QStringLiteral("ERROR not a port: 0\n"));
  // A port nobody listens on in the phone: the local connection ends at once.
  const QString closed = askControl(ports->control, "9\n");
  // Only a complete line is taken; its number is the local port assigned to phone port 9.
  ASSERT_TRUE(closed.endsWith('\n')) << closed.toStdString();
  // The local connect succeeds, but the first recv returns 0: nothing listens on port 9 inside the
  // phone, so the helper closes the connection at once.
  const int refused = connectTo(static_cast<uint16_t>(closed.trimmed().toUInt()));
  ASSERT_GE(refused, 0);
  EXPECT_EQ(::recv(refused, buffer, sizeof buffer, 0), 0);
  ::close(refused);

  // Exactly one tunnel request with the requested MTU reached the phone, so every connection above
  // went through the same tunnel.
  EXPECT_EQ(
      phone
          .logStartingWith(QStringLiteral("tunnel-request %1 mtu=%2").arg(kUdid).arg(cdtunnel::kRequestedMtu))
          .size(),
      1);
  // Ending the helper's input is what ends the tunnel. The helper must then exit with 0, and the
  // phone must log that the tunnel closed.
  helper.closeInput();
  ASSERT_TRUE(helper.finished());
  EXPECT_EQ(helper.exitCode(), 0) << helper.err().toStdString();
  EXPECT_EQ(phone.waitForLines(QStringLiteral("tunnel-closed %1").arg(kUdid), 1).size(), 1);
}

TEST_F(UserspaceTunnel, EndsWithTheProcessThatStartedItEvenWhenThatOneIsKilled) {
  // A shell starts the helper (its input stays open: only the parent's death can end it) and is killed.
  QProcess shell;
  // In the script, $0 and $1 are the helper path and the udid. The helper runs in the background,
  // its pid is printed, and the shell waits; the helper's input stays tied to the shell's open
  // pipe.
  shell.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"), QStringLiteral("\"$0\" \"$1\" & echo $!; wait"), helperPath(), kUdid});
  ASSERT_TRUE(shell.waitForStarted(10000));
  ASSERT_TRUE(shell.waitForReadyRead(10000));
  const qint64 helperPid = QString::fromUtf8(shell.readLine()).trimmed().toLongLong();
  ASSERT_GT(helperPid, 0);
  // Waiting for "tunnel-up" makes sure the helper has its tunnel running before its parent is
  // killed.
  ASSERT_EQ(phone.waitForLines(QStringLiteral("tunnel-up %1").arg(kUdid), 1).size(), 1);
  ::kill(static_cast<pid_t>(shell.processId()), SIGKILL);
  shell.waitForFinished(5000);
  // kill with signal 0 only probes the pid. A nonzero result means the helper is gone, so it ended
  // after its parent's death.
  EXPECT_TRUE(processEventsUntil([&] { return ::kill(static_cast<pid_t>(helperPid), 0) != 0; }));
  EXPECT_EQ(phone.waitForLines(QStringLiteral("tunnel-closed %1").arg(kUdid), 1).size(), 1);
}

// Each fault of the phone ends the helper with status 1 and one clear line, never a hang.
TEST_F(UserspaceTunnel, APhoneThatMisbehavesEndsItWithAClearMessage) {
  // afterUp marks the cases in which the helper had already printed its port line before it
  // failed.
  const struct {
    const char* fault;
    const char* message;
    bool afterUp;  // the tunnel came up first
  } cases[] = {
      {"refuse", "ERROR the phone refused its tunnel service", false},
      {"close", "ERROR the phone's tunnel handshake failed: the phone ended it early", false},
      {"garbage", "ERROR the phone's tunnel handshake could not be read: not JSON", false},
      {"mtu0", "ERROR the phone's tunnel handshake could not be read: \"mtu\" is 0", false},
      {"mtu70000", "ERROR the phone's tunnel handshake could not be read: \"mtu\" is 70000", false},
      {"oversize",
       "ERROR tunnel was closed: the phone sent a packet of 16040 bytes, more than the tunnel's MTU of 16000",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The fault is set before the helper starts, so the phone misbehaves on this helper's tunnel.
    phone.must(QStringLiteral("tunnelfault %1 %2").arg(kUdid, QLatin1String(c.fault)));
    TunnelHelper helper;
    // finished waits at most 20 seconds, so a helper that hangs fails the test instead of blocking
    // it.
    ASSERT_TRUE(helper.finished()) << "still running";
    EXPECT_EQ(helper.exitCode(), 1);
    EXPECT_TRUE(helper.err().contains(QLatin1String(c.message))) << helper.err().toStdString();
    // Only the oversize case gets as far as the port line.
    EXPECT_EQ(helper.out().startsWith(QLatin1String("--rsd 127.0.0.1 ")), c.afterUp)
        << helper.out().toStdString();
  }
  // A phone that drops the tunnel while it is used: every forwarded connection ends with it.
  phone.must(QStringLiteral("tunnelfault %1 none").arg(kUdid));
  // With the faults cleared the tunnel works. The echoed "ping" proves the path is open before the
  // phone drops the tunnel.
  TunnelHelper helper;
  const auto ports = helper.ports();
  ASSERT_TRUE(ports);
  const int fd = connectTo(ports->rsd);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "ping", 4, MSG_NOSIGNAL), 4);
  char buffer[16];
  ASSERT_EQ(::recv(fd, buffer, sizeof buffer, 0), 4);
  phone.must(QStringLiteral("drop %1 tunnel").arg(kUdid));
  ASSERT_TRUE(helper.finished());
  EXPECT_EQ(helper.exitCode(), 1);
  EXPECT_TRUE(
      helper.err().contains(QLatin1String("ERROR tunnel was closed: the connection to the phone ended")))
      << helper.err().toStdString();
  // After the drop, reading the forwarded connection returns end of stream or an error.
  EXPECT_LE(::recv(fd, buffer, sizeof buffer, 0), 0);
  ::close(fd);
}

TEST_F(UserspaceTunnel, LockdownRefusalsComeInTheRunnersWords) {
  const struct {
    const char* refusal;
    const char* message;
  } cases[] = {
      {"password-protected", "Device is password protected"},
      {"pairing-pending", "Waiting user pairing consent"},
  };
  // Unplugging the main phone leaves only the other phone, whose refusals are tested.
  phone.must(QStringLiteral("unplug %1 usb").arg(kUdid));
  const QString other = QStringLiteral("00008030-0000000000000099");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    // The refusal is set before the plug, so the other phone refuses from the first lockdown
    // contact.
    phone.must(QStringLiteral("refuse %1 %2").arg(other, QLatin1String(c.refusal)));
    phone.must(QStringLiteral("plug %1 usb").arg(other));
    TunnelHelper helper({other});
    ASSERT_TRUE(helper.finished());
    EXPECT_EQ(helper.exitCode(), 1);
    EXPECT_TRUE(helper.err().contains(QLatin1String(c.message))) << helper.err().toStdString();
    phone.must(QStringLiteral("unplug %1 usb").arg(other));
  }
  // With every phone unplugged, the helper started for the default udid finds no device.
  TunnelHelper gone;
  ASSERT_TRUE(gone.finished());
  EXPECT_EQ(gone.exitCode(), 1);
  EXPECT_TRUE(gone.err().contains(QLatin1String("ERROR Device not found"))) << gone.err().toStdString();
}

}  // namespace
