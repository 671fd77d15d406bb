// The userspace tunnel to an iPhone on iOS 17.4 or later, run as the user:
//
//   trovela-devtool-tunnel UDID
//
// Lockdown starts the phone's tunnel service (CoreDeviceProxy); the
// connection to it is TLS with this computer's pairing certificate, then the
// tunnel handshake, then IPv6 packets. Those packets go into a network stack
// of our own (IpStack), so no TUN device, no root and no password are needed.
// The phone's ports are reached through loopback ports of this process:
//
//   "--rsd 127.0.0.1 RSD --forward CONTROL"   on standard output once the tunnel is up
//
// RSD is forwarded to the phone's service-discovery port. CONTROL answers a
// line with a phone's port number ("49152\n") by the loopback port forwarded
// to it ("40123\n"), or "ERROR why\n". Only 127.0.0.1 is listened on.
//
// The tunnel ends with its standard input, SIGTERM, SIGINT or SIGHUP, and
// with the process that started it; when the phone ends it, the helper says
// "ERROR tunnel was closed: WHY" and exits with 1. Failures before the tunnel
// is up are one "ERROR ..." line (lockdown's refusals in the runner's words).
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <plist/plist.h>
#include <usbmuxd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../lockdown/Lockdown.h"
#include "CdTunnel.h"
#include "IpStack.h"

namespace {

using devtool::say;

constexpr const char* kProxyService = "com.apple.internal.devicecompute.CoreDeviceProxy";
constexpr int kHandshakeSeconds = 15;
constexpr int kControlSeconds = 5;

[[noreturn]] void failWith(const std::string& line) {
  say(stderr, line.rfind("ERROR", 0) == 0 || line.rfind("Device is", 0) == 0 || line.rfind("Waiting", 0) == 0
                  ? line
                  : "ERROR " + line);
  _exit(1);
}

void onSignal(int) {
  _exit(0);
}

void setTimeouts(int fd, int seconds) {
  timeval t{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// The pairing's host certificate and key (PEM), from usbmuxd's pair record.
struct HostIdentity {
  std::string certificate;
  std::string key;
};

std::optional<std::string> dataItem(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  if (!item || plist_get_node_type(item) != PLIST_DATA) return std::nullopt;
  char* bytes = nullptr;
  uint64_t length = 0;
  plist_get_data_val(item, &bytes, &length);
  std::string out(bytes ? bytes : "", bytes ? length : 0);
  free(bytes);
  return out;
}

HostIdentity hostIdentity(const char* udid) {
  char* record = nullptr;
  uint32_t size = 0;
  if (usbmuxd_read_pair_record(udid, &record, &size) != 0 || !record) {
    failWith(
        "ERROR this computer has no pairing record for the phone: trust this computer on the phone, then try "
        "again");
  }
  plist_t dict = nullptr;
  // (plist_from_memory gained a parameter in libplist 2.3; these two did not change)
  if (plist_is_binary(record, size))
    plist_from_bin(record, size, &dict);
  else
    plist_from_xml(record, size, &dict);
  free(record);
  auto certificate = dict ? dataItem(dict, "HostCertificate") : std::nullopt;
  auto key = dict ? dataItem(dict, "HostPrivateKey") : std::nullopt;
  if (dict) plist_free(dict);
  if (!certificate || !key) failWith("ERROR the phone's pairing record has no host certificate and key");
  return {*certificate, *key};
}

SSL_CTX* tlsContext(const HostIdentity& identity) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The phone's pairing certificates predate today's defaults (SHA-1, RSA without extensions).
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  BIO* certBio = BIO_new_mem_buf(identity.certificate.data(), static_cast<int>(identity.certificate.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  BIO_free(certBio);
  BIO* keyBio = BIO_new_mem_buf(identity.key.data(), static_cast<int>(identity.key.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  const bool usable =
      cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!usable) failWith("ERROR the pairing record's host certificate or key cannot be read");
  return ctx;
}

// Reads exactly size bytes; false at the end of the stream or a fault.
bool readExactly(SSL* ssl, unsigned char* out, std::size_t size, std::string* why) {
  std::size_t got = 0;
  while (got < size) {
    errno = 0;
    const int n = SSL_read(ssl, out + got, static_cast<int>(size - got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (ipstack::streamEnded(ssl, n)) {
      *why = "the phone ended it early";
      return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      *why = "no answer within " + std::to_string(kHandshakeSeconds) + " s";
    else
      *why = std::string("it broke off (") + (errno ? std::strerror(errno) : "TLS error") + ")";
    return false;
  }
  return true;
}

cdtunnel::Response handshake(SSL* ssl) {
  const std::string request = cdtunnel::frame(cdtunnel::requestJson(cdtunnel::kRequestedMtu));
  if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
    failWith("ERROR the tunnel handshake could not be sent to the phone");
  }
  unsigned char header[cdtunnel::kHeaderSize];
  std::string why;
  if (!readExactly(ssl, header, sizeof header, &why))
    failWith("ERROR the phone's tunnel handshake failed: " + why);
  const auto length = cdtunnel::bodyLength(header);
  if (!length)
    failWith("ERROR the phone's tunnel handshake failed: its answer does not start with \"CDTunnel\"");
  std::string body(*length, '\0');
  if (!readExactly(ssl, reinterpret_cast<unsigned char*>(body.data()), body.size(), &why)) {
    failWith("ERROR the phone's tunnel handshake failed: " + why);
  }
  const auto parsed = cdtunnel::parseResponse(body);
  if (!parsed.response) failWith("ERROR the phone's tunnel handshake could not be read: " + parsed.error);
  return *parsed.response;
}

int listenLoopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    failWith(std::string("ERROR no loopback port for the tunnel: ") + std::strerror(errno));
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The loopback ports forwarded to the phone's ports.
class Forwarders {
 public:
  explicit Forwarders(std::string phone) : phone_(std::move(phone)) {}

  uint16_t localPortFor(uint16_t phonePort) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = ports_.find(phonePort); it != ports_.end()) return it->second;
    uint16_t local = 0;
    const int listener = listenLoopback(&local);
    ports_[phonePort] = local;
    std::thread([listener, phonePort, phone = phone_] {
      for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;
        }
        ipstack::connectOut(client, phone, phonePort);
      }
    }).detach();
    return local;
  }

  // Answers control connections until the process ends.
  void serveControl(int listener) {
    std::thread([this, listener] {
      for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;
        }
        setTimeouts(client, kControlSeconds);
        std::string line;
        char c = 0;
        while (line.size() < 16 && ::recv(client, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
        const std::string answer = answerFor(line);
        [[maybe_unused]] const ssize_t n = ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    }).detach();
  }

 private:
  std::string answerFor(const std::string& line) {
    if (!line.empty() && line.back() == '\r') return answerFor(line.substr(0, line.size() - 1));
    if (line.empty() || line.size() > 5 || line.find_first_not_of("0123456789") != std::string::npos) {
      return "ERROR not a port: " + line.substr(0, 16) + "\n";
    }
    const int port = std::atoi(line.c_str());
    if (port < 1 || port > 65535) return "ERROR not a port: " + line + "\n";
    return std::to_string(localPortFor(static_cast<uint16_t>(port))) + "\n";
  }

  std::string phone_;
  std::mutex mutex_;
  std::map<uint16_t, uint16_t> ports_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s UDID\n", argv[0]);
    return 2;
  }
  const char* udid = argv[1];
  // Never outlive the process that started us.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, onSignal);
  std::signal(SIGPIPE, SIG_IGN);

  devtool::Session lockdown;
  if (!lockdown.open(udid)) return 1;
  lockdownd_service_descriptor_t service = nullptr;
  const lockdownd_error_t started = lockdownd_start_service(lockdown.client, kProxyService, &service);
  if (started != LOCKDOWN_E_SUCCESS || !service) {
    if (started == LOCKDOWN_E_PASSWORD_PROTECTED || started == LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING ||
        started == LOCKDOWN_E_MUX_ERROR) {
      failWith(devtool::refusalText(started));
    }
    failWith("ERROR the phone refused its tunnel service (" + std::string(kProxyService) +
             ", lockdown error " + std::to_string(started) + "); it needs iOS 17.4 or later");
  }
  const uint16_t servicePort = service->port;
  lockdownd_service_descriptor_free(service);
  lockdownd_client_free(lockdown.client);
  lockdown.client = nullptr;

  idevice_connection_t connection = nullptr;
  int fd = -1;
  if (idevice_connect(lockdown.device, servicePort, &connection) != IDEVICE_E_SUCCESS ||
      idevice_connection_get_fd(connection, &fd) != IDEVICE_E_SUCCESS || fd < 0) {
    failWith(std::string(toolmessages::kNotFound) + " (the tunnel service could not be reached)");
  }

  SSL_CTX* ctx = tlsContext(hostIdentity(udid));
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // libusbmuxd hands the socket over non-blocking; the handshake waits, with a limit.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  setTimeouts(fd, kHandshakeSeconds);
  errno = 0;
  if (const int r = SSL_connect(ssl); r != 1) {
    char text[256] = "the connection ended";
    if (const unsigned long e = ERR_get_error())
      ERR_error_string_n(e, text, sizeof text);
    else if (SSL_get_error(ssl, r) == SSL_ERROR_SYSCALL && errno != 0)
      std::snprintf(text, sizeof text, "%s", std::strerror(errno));
    failWith(std::string("ERROR the phone's tunnel service refused TLS with this computer's pairing: ") +
             text);
  }
  const cdtunnel::Response tunnel = handshake(ssl);
  setTimeouts(fd, 0);

  ipstack::PacketLink link(ssl, fd, tunnel.mtu);
  ipstack::Interface interface(tunnel.clientAddress, tunnel.prefixLength, tunnel.mtu,
                               [&link](ipstack::Packet&& packet) { link.send(std::move(packet)); });

  Forwarders forwarders(tunnel.serverAddress);
  uint16_t controlPort = 0;
  const int control = listenLoopback(&controlPort);
  forwarders.serveControl(control);
  const uint16_t rsdPort = forwarders.localPortFor(tunnel.rsdPort);

  // The end of standard input ends the tunnel.
  std::thread([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    _exit(0);
  }).detach();

  say(stdout, "--rsd 127.0.0.1 " + std::to_string(rsdPort) + " --forward " + std::to_string(controlPort));
  if (std::getenv("TROVELA_DEVTOOL_DEBUG")) {
    say(stderr, "tunnel up: phone " + tunnel.serverAddress + " port " + std::to_string(tunnel.rsdPort) +
                    ", us " + tunnel.clientAddress + "/" + std::to_string(tunnel.prefixLength) + ", MTU " +
                    std::to_string(tunnel.mtu));
  }

  const std::string why =
      link.run([&interface](const uint8_t* data, std::size_t size) { interface.deliver(data, size); });
  ipstack::closeAllConnections();
  say(stderr, std::string(toolmessages::kError) + " " + toolmessages::kTunnelClosed + ": " + why);
  _exit(1);
}
