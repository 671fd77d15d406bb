// A virtual iPhone for tests and for trying Trovela without a phone.
//
// It plays the parts of the host's usbmuxd daemon and of the phones behind it,
// so the unmodified libimobiledevice/libusbmuxd on this machine talk to it as
// they would to real hardware:
//   - usbmuxd (plist protocol) on the socket given with --socket, the same text
//     libusbmuxd reads from USBMUXD_SOCKET_ADDRESS ("UNIX:/path" or "HOST:PORT");
//   - lockdownd on port 62078 of every phone, with the TLS session that
//     StartSession switches on;
//   - com.apple.dt.simulatelocation (every byte received is logged),
//     com.apple.mobile.mobile_image_mounter (upload and mount),
//     com.apple.afc (enough for uploading a file),
//     com.apple.amfi.lockdown (revealing the developer-mode setting),
//     com.apple.internal.devicecompute.CoreDeviceProxy (the tunnel of iOS 17.4
//     and later: TLS, the CDTunnel handshake, then IPv6 packets into a network
//     stack of its own, whose TCP ports lead to loopback ports of this machine,
//     where a stand-in of the phone's developer services listens);
//   - the lockdown value DeveloperModeStatus of domain com.apple.security.mac.amfi.
// A USB attachment is reached through usbmuxd's Connect; a network attachment
// through its own loopback address (libimobiledevice connects to NetworkAddress
// directly), which is why each one needs an address of its own.
//
// Commands arrive one per line on standard input (and from --script files); each
// is answered on standard output with "ok" or "error <why>", so a test knows
// when a change has taken effect. See README.md in this folder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <plist/plist.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CdTunnel.h"
#include "IpStack.h"

namespace {

// ---------------------------------------------------------------- small helpers

struct PlistDeleter {
  // Lets a Plist own a libplist node; when a Plist holding null is destroyed the deleter is not
  // called, so callers may return an empty Plist to mean "no message".
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

// Serialises every log line coming from the many serving threads, so lines from different
// connections never interleave; g_logPath is set by main before any thread starts and is only read
// afterwards.
std::mutex g_logMutex;
std::string g_logPath;

// Without --log, lines go to standard error with a prefix. With --log, the file is reopened in
// append mode for each line and closed again, so every line is on disk before the call returns and
// a test can read the log while the program runs.
void logLine(const std::string& line) {
  std::lock_guard lock(g_logMutex);
  if (g_logPath.empty()) {
    std::cerr << "virtual-iphone: " << line << '\n';
    return;
  }
  std::ofstream out(g_logPath, std::ios::app);
  out << line << '\n';
}

// Two lowercase hex digits per byte, high nibble first; for example the bytes 0x00 0x1f give
// "001f", and an empty string gives an empty result.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Returns an empty string whether the dictionary is null, the key is missing or the value is not a
// string, so callers cannot tell an empty value from an absent one; the copy libplist allocates is
// released with free.
std::string plistString(plist_t dict, const char* key) {
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  char* value = nullptr;
  plist_get_string_val(node, &value);
  std::string out = value ? value : "";
  free(value);
  return out;
}

// Gives 0 for a missing key or a value of another type, so a missing ImageSize reads as an empty
// image and a missing DeviceID matches no attachment.
uint64_t plistUInt(plist_t dict, const char* key) {
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  uint64_t value = 0;
  if (node && plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &value);
  return value;
}

// The data may contain zero bytes, so the string is built from the explicit length rather than
// from the pointer alone.
std::string plistData(plist_t dict, const char* key) {
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!node || plist_get_node_type(node) != PLIST_DATA) return {};
  char* value = nullptr;
  uint64_t length = 0;
  plist_get_data_val(node, &value, &length);
  std::string out(value ? value : "", value ? length : 0);
  free(value);
  return out;
}

// Every reply is written as XML, even when the request arrived as a binary plist.
std::string toXml(plist_t p) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(p, &xml, &length);
  std::string out(xml ? xml : "", xml ? length : 0);
  free(xml);
  return out;
}

// The first bytes decide the parser. A body that is neither valid binary nor valid XML yields an
// empty Plist, which the readers treat as the end of the conversation.
Plist fromMemory(const std::string& bytes) {
  plist_t p = nullptr;
  if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())))
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &p);
  else
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &p);
  return Plist(p);
}

// ---------------------------------------------------------------- a connection

// A socket that may switch to TLS and back (lockdown does both on one socket).
class Conn {
 public:
  // The Conn owns the descriptor and closes it when destroyed; a descriptor of -1 is left alone.
  explicit Conn(int fd) : fd_(fd) {}
  // The SSL object is bound to fd_, so it is freed before the descriptor is closed.
  ~Conn() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int fd() const { return fd_; }
  bool tls() const { return ssl_ != nullptr; }
  SSL* ssl() const { return ssl_; }

  // Runs the server side of the handshake on the already connected socket, using the one context
  // shared by all phones. On failure the first queued OpenSSL error is logged and the Conn goes
  // back to plain text with tls() false; the callers then give up on the connection.
  bool startTls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      unsigned long e = ERR_get_error();
      char buf[256];
      ERR_error_string_n(e, buf, sizeof buf);
      logLine(std::string("tls handshake failed: ") + buf);
      SSL_free(ssl_);
      ssl_ = nullptr;
      return false;
    }
    return true;
  }

  // After StopSession the client leaves TLS: it may send a close_notify alert
  // first or go straight on in plain text. A plain lockdown message starts with
  // a zero byte (its big-endian length), a TLS record with 0x14..0x17, so the
  // next byte on the wire tells which one came.
  void leaveTlsWhenPeerDoes() { leavingTls_ = true; }

  // Loops until exactly `length` bytes have arrived, across short reads; end of stream or an error
  // returns false, and callers then drop the connection.
  bool readExact(void* buffer, size_t length) {
    auto* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < length) {
      // Only while leaving TLS: the next byte is peeked, not consumed, so that when it turns out
      // to be plain text the same byte is read again through recv after the SSL object is dropped.
      if (ssl_ && leavingTls_) {
        unsigned char first = 0;
        ssize_t n = ::recv(fd_, &first, 1, MSG_PEEK);
        if (n <= 0) return false;
        // For example a plain message of 300 bytes begins 00 00 01 2c, so the first byte 0x00
        // falls outside 0x14..0x17 and TLS is abandoned without a close_notify.
        if (first < 0x14 || first > 0x17) {
          SSL_free(ssl_);
          ssl_ = nullptr;
          leavingTls_ = false;
          continue;
        }
      }
      if (ssl_) {
        int n = SSL_read(ssl_, out + got, static_cast<int>(length - got));
        if (n <= 0) {
          // A close_notify alert makes SSL_read report a clean TLS shutdown; the connection itself
          // stays open and the loop goes on in plain text. Any other TLS failure ends the read.
          if (leavingTls_ && SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) {
            SSL_free(ssl_);
            ssl_ = nullptr;
            leavingTls_ = false;
            continue;
          }
          return false;
        }
        got += static_cast<size_t>(n);
      } else {
        ssize_t n = ::recv(fd_, out + got, length - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
      }
    }
    return true;
  }

  // Reads whatever arrives until the peer closes.
  std::string readToEnd() {
    std::string all;
    char buf[4096];
    for (;;) {
      ssize_t n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    return all;
  }

  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; the TLS
  // path relies on main ignoring SIGPIPE.
  bool writeAll(const void* data, size_t length) {
    const auto* in = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < length) {
      ssize_t n = ssl_ ? SSL_write(ssl_, in + sent, static_cast<int>(length - sent))
                       : ::send(fd_, in + sent, length - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Lockdown and the image mounter frame a plist with a 4-byte big-endian length.
  Plist readPlistMessage() {
    uint32_t beLength = 0;
    if (!readExact(&beLength, 4)) return nullptr;
    uint32_t length = ntohl(beLength);
    // A zero length or one over 16 MiB is refused before anything is allocated.
    if (length == 0 || length > 16 * 1024 * 1024) return nullptr;
    std::string body(length, '\0');
    if (!readExact(body.data(), length)) return nullptr;
    return fromMemory(body);
  }

  // The length goes out big-endian and counts only the XML text, not the four prefix bytes.
  bool writePlistMessage(plist_t message) {
    std::string xml = toXml(message);
    uint32_t beLength = htonl(static_cast<uint32_t>(xml.size()));
    return writeAll(&beLength, 4) && writeAll(xml.data(), xml.size());
  }

 private:
  int fd_;
  // Non-null exactly while TLS is active; it is set by startTls and cleared on a failed handshake
  // or when the peer leaves TLS.
  SSL* ssl_ = nullptr;
  // Set by StopSession handling and cleared once the switch back to plain text has happened.
  bool leavingTls_ = false;
};

// ---------------------------------------------------------------- certificates

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// A fresh 2048-bit RSA key each call; create() makes three of them at start-up.
Key makeKey() {
  return Key(EVP_RSA_gen(2048));
}

// A null issuer makes a self-signed certificate: the issuer name is the certificate's own subject
// and the extension context uses the certificate itself. In every case the signature comes from
// issuerKey with SHA-256.
Cert makeCert(EVP_PKEY* subjectKey, EVP_PKEY* issuerKey, X509* issuer, const char* commonName, long serial,
              bool ca) {
  Cert cert(X509_new());
  // The version field counts from zero, so 2 means an X.509 v3 certificate, which basic
  // constraints need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now, so a host whose clock is a little behind still accepts it,
  // until ten years after now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365 * 10);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  // The extension is marked critical: CA:TRUE only for the root, so host and device certificates
  // cannot sign others.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                            ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  X509_add_ext(cert.get(), ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(cert.get(), issuerKey, EVP_sha256());
  return cert;
}

// PEM text from whatever `write` puts into a memory BIO.
template <typename Write>
std::string pem(Write write) {
  // BIO_get_mem_data points into the BIO's own buffer, so the text is copied into the string
  // before the BIO is freed.
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(length));
  BIO_free(bio);
  return out;
}

std::string certPem(X509* cert) {
  return pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
}

std::string keyPem(EVP_PKEY* key) {
  return pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

// Phones hand out their key as a PKCS#1 "RSA PUBLIC KEY".
std::string publicKeyPem(EVP_PKEY* key) {
  // EVP_PKEY_get0_RSA borrows the key's RSA object, so nothing here frees it.
  return pem([&](BIO* bio) { PEM_write_bio_RSAPublicKey(bio, EVP_PKEY_get0_RSA(key)); });
}

// One set of keys for the whole run: every phone shares them, which is all a
// test needs (the host side never checks the device's certificate).
struct Identity {
  // The root signs both the host and the device certificate; the device key and certificate serve
  // TLS, while the host key and certificate reach the client inside the pair record.
  Key rootKey, hostKey, deviceKey;
  Cert rootCert, hostCert, deviceCert;
  // StartSession accepts only this exact HostID; the pair record hands the same value to the host,
  // so a client using that record passes.
  std::string hostId = "7A1B2C3D-0000-4000-8000-0000000000AA";
  std::string systemBuid = "5F3E2D1C-0000-4000-8000-0000000000BB";
  // One server context for every TLS session of the run; it is made once in create() and kept
  // until exit.
  SSL_CTX* tls = nullptr;

  // Must run before the usbmuxd socket accepts anyone, because pair records and TLS handshakes use
  // these keys; main calls it first.
  void create() {
    rootKey = makeKey();
    hostKey = makeKey();
    deviceKey = makeKey();
    rootCert = makeCert(rootKey.get(), rootKey.get(), nullptr, "Virtual Root", 1, true);
    hostCert = makeCert(hostKey.get(), rootKey.get(), rootCert.get(), "Virtual Host", 2, false);
    deviceCert = makeCert(deviceKey.get(), rootKey.get(), rootCert.get(), "Virtual Device", 3, false);
    tls = SSL_CTX_new(TLS_server_method());
    // Older phones are spoken to with TLS 1.0 and weak ciphers; allow them all.
    SSL_CTX_set_security_level(tls, 0);
    // TLS 1.0 is the lowest version the context will negotiate.
    SSL_CTX_set_min_proto_version(tls, TLS1_VERSION);
    SSL_CTX_set_cipher_list(tls, "ALL:@SECLEVEL=0");
    SSL_CTX_use_certificate(tls, deviceCert.get());
    SSL_CTX_use_PrivateKey(tls, deviceKey.get());
    // No client certificate is asked for, so the host's certificate from the pair record is never
    // checked.
    SSL_CTX_set_verify(tls, SSL_VERIFY_NONE, nullptr);
  }

  // Built afresh for every ReadPairRecord; certificates and keys are stored as PEM text inside
  // data nodes, HostID and SystemBUID as strings.
  std::string pairRecordXml() const {
    Plist record(plist_new_dict());
    auto data = [](const std::string& s) { return plist_new_data(s.data(), s.size()); };
    plist_dict_set_item(record.get(), "DeviceCertificate", data(certPem(deviceCert.get())));
    plist_dict_set_item(record.get(), "HostCertificate", data(certPem(hostCert.get())));
    plist_dict_set_item(record.get(), "HostPrivateKey", data(keyPem(hostKey.get())));
    plist_dict_set_item(record.get(), "RootCertificate", data(certPem(rootCert.get())));
    plist_dict_set_item(record.get(), "RootPrivateKey", data(keyPem(rootKey.get())));
    plist_dict_set_item(record.get(), "HostID", plist_new_string(hostId.c_str()));
    plist_dict_set_item(record.get(), "SystemBUID", plist_new_string(systemBuid.c_str()));
    return toXml(record.get());
  }
};

Identity g_identity;

// ---------------------------------------------------------------- phones

enum class Refusal { None, PairingPending, PasswordProtected, InvalidHostId, ServiceUnavailable };

// Created on first mention by phoneLocked and then kept for the whole run, whether or not the
// phone is plugged; every field is read and written only while g_mutex is held.
struct Phone {
  std::string udid;
  // GetValue without domain and key returns these merged with booleans; `set` adds or overwrites
  // an entry.
  std::map<std::string, std::string> strings;  // lockdown values of the default domain
  std::map<std::string, bool> booleans;
  // Read by Pair, ValidatePair, StartSession, StartService and usbmuxd's ReadPairRecord, each of
  // which picks its own error from it.
  Refusal refusal = Refusal::None;
  // Set by a successful MountImage or by `mounted`; LookupImage reports it and StartService
  // refuses the location service while it is false.
  bool imageMounted = false;
  // What MountImage answers instead of mounting: "" mounts; otherwise one of
  // the refusals of parseMountFault.
  std::string mountFault;
  int replyDelayMs = 0;  // a slow phone: every lockdown answer waits this long
  // DeveloperModeStatus of com.apple.security.mac.amfi; none on phones before
  // iOS 16, which do not have the value.
  std::optional<bool> developerMode = true;
  // Kept on the phone rather than on an AFC connection, so uploaded files survive a reconnect;
  // afcDirs holds only the exact paths given to MakeDir.
  std::map<std::string, std::string> afcFiles;  // path -> content
  std::set<std::string> afcDirs;
  // The tunnel service: the ports inside the tunnel (the first is the RSD
  // port), each leading to the same port on 127.0.0.1; none: no tunnel service.
  std::vector<uint16_t> tunnelPorts;
  // How the tunnel service misbehaves: "" (it does not), or one of kTunnelFaults.
  std::string tunnelFault;
};

// refuse: StartService answers InvalidService; close: the phone hangs up after
// the request; garbage: the answer is no JSON; mtu0, mtu70000: that MTU;
// oversize: right after the handshake, a packet longer than the MTU.
const std::set<std::string> kTunnelFaults = {"refuse", "close", "garbage", "mtu0", "mtu70000", "oversize"};

// One plugging of a phone: a phone may be plugged at most once per kind, USB and network, and each
// plugging gets its own DeviceID.
struct Attachment {
  // Assigned from g_nextDeviceId and never reused during the run, so a re-plugged phone appears
  // under a new ID.
  uint32_t deviceId = 0;
  std::string udid;
  bool usb = true;
  std::string address;  // network attachments: the loopback address it listens on
  // The listener on address:62078 for network attachments; USB attachments keep -1 and have no
  // acceptor.
  int lockdownListener = -1;
  // Waits in accept4 on lockdownListener; finishUnplug wakes it with shutdown and joins it.
  std::thread acceptor;
};

// A service started by lockdown, waiting for its connection.
struct PendingService {
  std::string udid;
  std::string service;
};

std::mutex g_mutex;  // guards everything below
std::map<std::string, Phone> g_phones;
std::vector<std::unique_ptr<Attachment>> g_attachments;
// Each descriptor here belongs to the list: announceLocked closes and removes one as soon as a
// write to it fails.
std::vector<int> g_listeners;  // usbmuxd connections that asked to Listen
// Keyed by the port StartService handed out; a matching Connect removes the entry, so each port
// can be connected to only once.
std::map<uint16_t, PendingService> g_pendingUsb;
uint32_t g_nextDeviceId = 1;
// Ports for USB services start at 49152 and go up one per StartService.
uint16_t g_nextUsbPort = 49152;
// Session IDs read VS-1, VS-2 and so on, counted across all phones.
std::atomic<uint64_t> g_sessionCounter{1};

// The caller must hold g_mutex. An unknown udid gets a phone with default values, so any command
// or connection naming a phone creates it. The reference stays valid because std::map never moves
// its elements.
Phone& phoneLocked(const std::string& udid) {
  auto it = g_phones.find(udid);
  if (it == g_phones.end()) {
    Phone phone;
    phone.udid = udid;
    phone.strings = {{"DeviceName", "Virtual iPhone"}, {"ProductType", "iPhone14,2"},
                     {"ProductVersion", "16.7.2"},     {"BuildVersion", "20H115"},
                     {"DeviceClass", "iPhone"},        {"UniqueDeviceID", udid},
                     {"SerialNumber", "VIRTUAL0001"}};
    phone.booleans = {{"TrustedHostAttached", true}};
    it = g_phones.emplace(udid, std::move(phone)).first;
  }
  return it->second;
}

// ---------------------------------------------------------------- usbmuxd frames

struct MuxHeader {
  uint32_t length;  // libusbmuxd sends these in host order (little-endian here)
  uint32_t version;
  uint32_t message;
  uint32_t tag;
};
// The message type for frames carrying a plist; incoming frames are parsed without checking this
// field.
constexpr uint32_t kMuxPlist = 8;

// The header's length includes the 16-byte header itself: a 300-byte XML body gives a length of
// 316. Version 1 marks the plist protocol.
bool sendMux(int fd, uint32_t tag, plist_t message) {
  std::string xml = toXml(message);
  MuxHeader header{static_cast<uint32_t>(sizeof(MuxHeader) + xml.size()), 1, kMuxPlist, tag};
  std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
  frame += xml;
  size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The Number codes used in this file: 0 success, 1 bad command, 2 no such device or pair record, 3
// connection refused.
bool sendMuxResult(int fd, uint32_t tag, uint64_t number) {
  Plist reply(plist_new_dict());
  plist_dict_set_item(reply.get(), "MessageType", plist_new_string("Result"));
  plist_dict_set_item(reply.get(), "Number", plist_new_uint(number));
  return sendMux(fd, tag, reply.get());
}

// The caller owns the returned dictionary. The udid doubles as SerialNumber; LocationID grows with
// the DeviceID, so device 1 gets 0x1001.
plist_t deviceProperties(const Attachment& a) {
  plist_t props = plist_new_dict();
  plist_dict_set_item(props, "DeviceID", plist_new_uint(a.deviceId));
  plist_dict_set_item(props, "SerialNumber", plist_new_string(a.udid.c_str()));
  if (a.usb) {
    plist_dict_set_item(props, "ConnectionType", plist_new_string("USB"));
    plist_dict_set_item(props, "ProductID", plist_new_uint(0x12a8));
    plist_dict_set_item(props, "LocationID", plist_new_uint(0x1000 + a.deviceId));
    plist_dict_set_item(props, "ConnectionSpeed", plist_new_uint(480000000));
  } else {
    in_addr addr{};
    inet_pton(AF_INET, a.address.c_str(), &addr);
#ifdef VIRTUAL_IPHONE_NATIVE_SOCKADDR
    // As a current Linux usbmuxd writes it: this host's own sockaddr_in (the
    // family in its first two bytes), the port left 0, in a 128-byte buffer.
    unsigned char sa[128] = {};
    sockaddr_in native{};
    native.sin_family = AF_INET;
    native.sin_addr = addr;
    std::memcpy(sa, &native, sizeof native);
#else
    // As Apple's usbmuxd writes it: a BSD sockaddr_in (length, family 2, port,
    // address, padding).
    unsigned char sa[16] = {16, 2};
    std::memcpy(sa + 4, &addr, 4);
#endif
    plist_dict_set_item(props, "ConnectionType", plist_new_string("Network"));
    plist_dict_set_item(props, "NetworkAddress",
                        plist_new_data(reinterpret_cast<const char*>(sa), sizeof sa));
    plist_dict_set_item(props, "EscapedFullServiceName",
                        plist_new_string((a.udid + "._apple-mobdev2._tcp.local.").c_str()));
    plist_dict_set_item(props, "InterfaceIndex", plist_new_uint(1));
  }
  return props;
}

// The same message serves ListDevices entries, the replay for a new Listen client and the
// announcement of a plug; the caller owns it.
plist_t attachedMessage(const Attachment& a) {
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "MessageType", plist_new_string("Attached"));
  plist_dict_set_item(message, "DeviceID", plist_new_uint(a.deviceId));
  plist_dict_set_item(message, "Properties", deviceProperties(a));
  return message;
}

// Caller holds g_mutex. Unsolicited events carry tag 0; a listener whose write fails is taken to
// be gone, closed and dropped, so later events skip it.
void announceLocked(plist_t message) {
  for (auto it = g_listeners.begin(); it != g_listeners.end();) {
    if (sendMux(*it, 0, message)) {
      ++it;
    } else {
      ::close(*it);
      it = g_listeners.erase(it);
    }
  }
}

// ---------------------------------------------------------------- services

// Open location-service connections, by phone, so that `drop` can close them
// as a phone does when its service goes away.
std::mutex g_locationMutex;
// A multimap because a phone may have several location connections open at once; entries are
// (udid, descriptor).
std::multimap<std::string, int> g_locationFds;

// The service takes one message after the other on one connection, as long as
// the client keeps it open; each message is logged as it arrives.
void serveSimulateLocation(Conn& conn, const std::string& udid) {
  {
    std::lock_guard lock(g_locationMutex);
    g_locationFds.emplace(udid, conn.fd());
  }
  auto u32 = [&](std::string& raw) -> std::optional<uint32_t> {
    uint32_t v;
    if (!conn.readExact(&v, 4)) return std::nullopt;
    raw.append(reinterpret_cast<const char*>(&v), 4);
    return ntohl(v);
  };
  auto text = [&](uint32_t length, std::string& raw) -> std::optional<std::string> {
    // A string longer than 4096 bytes is refused, which leaves lng empty and ends the connection.
    if (length > 4096) return std::nullopt;
    std::string out(length, '\0');
    if (length && !conn.readExact(out.data(), length)) return std::nullopt;
    raw += out;
    return out;
  };
  for (;;) {
    std::string raw;
    auto command = u32(raw);
    if (!command) break;
    // A stop message carries no arguments, so it is logged and the loop waits for the next
    // command.
    if (*command == 1u) {
      logLine("simulatelocation " + udid + " " + hex(raw));
      logLine("location-stop " + udid);
      continue;
    }
    std::optional<std::string> lat, lng;
    if (*command == 0u) {
      if (auto n = u32(raw)) lat = text(*n, raw);
      if (lat)
        if (auto n = u32(raw)) lng = text(*n, raw);
    }
    logLine("simulatelocation " + udid + " " + hex(raw));
    if (!lng) break;  // an unknown command or a cut message: the phone hangs up
    logLine("location " + udid + " " + *lat + " " + *lng);
  }
  {
    // The entry is removed while this thread still owns the open descriptor (Conn closes it only
    // after return), so `drop` can never shut down a later connection that reuses the same number.
    std::lock_guard lock(g_locationMutex);
    for (auto it = g_locationFds.begin(); it != g_locationFds.end(); ++it)
      if (it->first == udid && it->second == conn.fd()) {
        g_locationFds.erase(it);
        break;
      }
  }
  logLine("service-closed " + udid + " com.apple.dt.simulatelocation");
}

// Closes every open location-service connection of a phone.
int dropLocationConnections(const std::string& udid) {
  std::lock_guard lock(g_locationMutex);
  int dropped = 0;
  for (auto [it, end] = g_locationFds.equal_range(udid); it != end; ++it, ++dropped)
    ::shutdown(it->second, SHUT_RDWR);
  return dropped;
}

// Serves requests one after another until end of stream, an unparsable message, a failed write or
// Hangup.
void serveImageMounter(Conn& conn, const std::string& udid) {
  for (;;) {
    Plist request = conn.readPlistMessage();
    if (!request) return;
    std::string command = plistString(request.get(), "Command");
    Plist reply(plist_new_dict());
    // Upload order: ReceiveBytesAck first, then the client sends exactly ImageSize raw unframed
    // bytes, then Complete. The image is discarded; only its type, size and signature length are
    // logged.
    if (command == "ReceiveBytes") {
      uint64_t size = plistUInt(request.get(), "ImageSize");
      size_t signatureLength = plistData(request.get(), "ImageSignature").size();
      plist_dict_set_item(reply.get(), "Status", plist_new_string("ReceiveBytesAck"));
      if (!conn.writePlistMessage(reply.get())) return;
      std::string image(size, '\0');
      if (size > 0 && !conn.readExact(image.data(), size)) {
        logLine("upload-incomplete " + udid);
        return;
      }
      logLine("upload " + udid + " mounter type=" + plistString(request.get(), "ImageType") +
              " size=" + std::to_string(size) + " signature=" + std::to_string(signatureLength));
      Plist done(plist_new_dict());
      plist_dict_set_item(done.get(), "Status", plist_new_string("Complete"));
      if (!conn.writePlistMessage(done.get())) return;
    } else if (command == "LookupImage") {
      bool mounted;
      {
        std::lock_guard lock(g_mutex);
        mounted = phoneLocked(udid).imageMounted;
      }
      logLine("lookup " + udid + " type=" + plistString(request.get(), "ImageType") +
              (mounted ? " mounted" : " none"));
      // From iOS 7 on a phone lists the signatures of what is mounted; an
      // empty list means nothing is.
      plist_t signatures = plist_new_array();
      // When mounted, the list holds one four-byte entry; its content is not compared with
      // anything uploaded.
      if (mounted) plist_array_append_item(signatures, plist_new_data("\x01\x02\x03\x04", 4));
      plist_dict_set_item(reply.get(), "ImageSignature", signatures);
      plist_dict_set_item(reply.get(), "Status", plist_new_string("Complete"));
      if (!conn.writePlistMessage(reply.get())) return;
    } else if (command == "MountImage") {
      std::string path = plistString(request.get(), "ImagePath");
      size_t signatureLength = plistData(request.get(), "ImageSignature").size();
      std::string fault;
      {
        // The fault is read and the mount recorded under one lock, so a concurrent `mountfault`
        // affects a request either wholly or not at all.
        std::lock_guard lock(g_mutex);
        Phone& phone = phoneLocked(udid);
        fault = phone.mountFault;
        if (fault.empty()) phone.imageMounted = true;
      }
      logLine("mount " + udid + " type=" + plistString(request.get(), "ImageType") + " path=" + path +
              " signature=" + std::to_string(signatureLength) +
              (fault.empty() ? std::string() : " refused=" + fault));
      // The answers real phones give (as seen by public device libraries):
      // the request is received, but "Status" is missing and "Error" /
      // "DetailedError" say why.
      if (fault == "developer-mode-off") {
        plist_dict_set_item(reply.get(), "Error", plist_new_string("DeveloperModeIsNotEnabled"));
        plist_dict_set_item(reply.get(), "DetailedError", plist_new_string("Developer mode is not enabled."));
      } else if (fault == "locked") {
        plist_dict_set_item(reply.get(), "Error", plist_new_string("DeviceLocked"));
      } else if (fault == "bad-signature") {
        plist_dict_set_item(reply.get(), "Error", plist_new_string("ImageMountFailed"));
        plist_dict_set_item(reply.get(), "DetailedError",
                            plist_new_string("Failed to verify the image signature."));
      } else {
        plist_dict_set_item(reply.get(), "Status", plist_new_string("Complete"));
      }
      if (!conn.writePlistMessage(reply.get())) return;
    } else if (command == "Hangup") {
      logLine("mounter-hangup " + udid);
      plist_dict_set_item(reply.get(), "Status", plist_new_string("Complete"));
      // The reply is not checked because the connection ends here either way.
      conn.writePlistMessage(reply.get());
      return;
    } else {
      // An unknown command is answered with an error and the connection stays open for the next
      // request.
      plist_dict_set_item(reply.get(), "Error", plist_new_string("UnknownCommand"));
      if (!conn.writePlistMessage(reply.get())) return;
    }
  }
}

// AFC frames: "CFA6LPAA", then four little-endian 64-bit fields: the whole
// length, the length of header plus arguments, the packet number, the operation.
struct AfcHeader {
  // Forty bytes in all, with no padding; the integers are copied to and from the wire in host byte
  // order, which matches AFC's little-endian fields on a little-endian host.
  char magic[8];
  uint64_t entireLength;
  uint64_t thisLength;
  uint64_t packetNum;
  uint64_t operation;
};
// Operation codes in the AFC packet header; the requests this service answers and the reply kinds
// it sends.
constexpr uint64_t kAfcStatus = 0x01, kAfcData = 0x02, kAfcMakeDir = 0x09, kAfcFileInfo = 0x0A,
                   kAfcFileOpen = 0x0D, kAfcFileOpenResult = 0x0E, kAfcFileWrite = 0x10, kAfcFileClose = 0x14;

// Both lengths count the payload, so a reply's content travels in the argument section rather than
// as trailing data.
bool afcReply(Conn& conn, uint64_t packetNum, uint64_t operation, const std::string& payload) {
  AfcHeader header{};
  std::memcpy(header.magic, "CFA6LPAA", 8);
  header.entireLength = sizeof header + payload.size();
  header.thisLength = sizeof header + payload.size();
  header.packetNum = packetNum;
  header.operation = operation;
  return conn.writeAll(&header, sizeof header) && conn.writeAll(payload.data(), payload.size());
}

// The status code is eight bytes; 0 means success.
bool afcStatus(Conn& conn, uint64_t packetNum, uint64_t code) {
  return afcReply(conn, packetNum, kAfcStatus,
                  std::string(reinterpret_cast<const char*>(&code), sizeof code));
}

// Each request is the 40-byte header, thisLength minus 40 bytes of arguments, then entireLength
// minus thisLength bytes of data; a write of 1000 bytes with an 8-byte handle has thisLength 48
// and entireLength 1048. Bad magic, inconsistent lengths or more than 64 MiB end the connection.
void serveAfc(Conn& conn, const std::string& udid) {
  // Handles are per connection, start at 1 and are never reused within it; the files they name
  // live on the Phone.
  std::map<uint64_t, std::string> open;  // handle -> path
  uint64_t nextHandle = 1;
  for (;;) {
    AfcHeader header{};
    if (!conn.readExact(&header, sizeof header)) return;
    if (std::memcmp(header.magic, "CFA6LPAA", 8) != 0 || header.thisLength < sizeof header ||
        header.entireLength < header.thisLength || header.entireLength > (64u << 20))
      return;
    std::string args(header.thisLength - sizeof header, '\0');
    std::string payload(header.entireLength - header.thisLength, '\0');
    if (!args.empty() && !conn.readExact(args.data(), args.size())) return;
    if (!payload.empty() && !conn.readExact(payload.data(), payload.size())) return;
    // A NUL-terminated string starting at `from`; an offset past the end yields an empty string,
    // for example when FileOpen has no path after its mode.
    auto cstr = [](const std::string& s, size_t from) {
      return std::string(s.c_str() + std::min(from, s.size()));
    };
    // The first eight argument bytes as an integer, or 0 when fewer arrived, which matches no
    // handle.
    auto u64 = [](const std::string& s) {
      uint64_t v = 0;
      if (s.size() >= 8) std::memcpy(&v, s.data(), 8);
      return v;
    };
    // Every operation, including its reply, runs under g_mutex, so a command from standard input
    // sees the phone's files either before or after it.
    std::lock_guard lock(g_mutex);
    Phone& phone = phoneLocked(udid);
    bool ok = true;
    switch (header.operation) {
      case kAfcFileInfo: {
        std::string path = cstr(args, 0);
        if (phone.afcDirs.count(path)) {
          ok = afcReply(conn, header.packetNum, kAfcData,
                        std::string("st_ifmt\0S_IFDIR\0st_size\0"
                                    "0\0",
                                    24));
        } else if (auto f = phone.afcFiles.find(path); f != phone.afcFiles.end()) {
          // NUL-separated key/value pairs; for a 1234-byte file the 24 fixed bytes are followed by
          // "1234" and a NUL, 29 bytes in all.
          std::string info = std::string("st_ifmt\0S_IFREG\0st_size\0", 24) +
                             std::to_string(f->second.size()) + std::string("\0", 1);
          ok = afcReply(conn, header.packetNum, kAfcData, info);
        } else {
          ok = afcStatus(conn, header.packetNum, 8);  // object not found
        }
        break;
      }
      case kAfcMakeDir:
        // Only the exact path is recorded; parents are not created, and the call always reports
        // success.
        phone.afcDirs.insert(cstr(args, 0));
        logLine("afc " + udid + " mkdir " + cstr(args, 0));
        ok = afcStatus(conn, header.packetNum, 0);
        break;
      case kAfcFileOpen: {
        std::string path = cstr(args, 8);
        uint64_t mode = u64(args);
        uint64_t handle = nextHandle++;
        open[handle] = path;
        // Mode 3 empties an existing file; any other mode keeps it. Writes always append, whatever
        // the mode, so opening with mode 3 and writing 100 bytes twice leaves 200 bytes.
        if (mode == 3) phone.afcFiles[path].clear();
        logLine("afc " + udid + " open " + path + " mode=" + std::to_string(mode));
        ok = afcReply(conn, header.packetNum, kAfcFileOpenResult,
                      std::string(reinterpret_cast<const char*>(&handle), sizeof handle));
        break;
      }
      case kAfcFileWrite: {
        auto it = open.find(u64(args));
        if (it == open.end()) {
          ok = afcStatus(conn, header.packetNum, 9);  // bad handle... close enough
        } else {
          phone.afcFiles[it->second] += payload;
          ok = afcStatus(conn, header.packetNum, 0);
        }
        break;
      }
      // Closing an unknown handle still reports success.
      case kAfcFileClose: {
        auto it = open.find(u64(args));
        if (it != open.end()) {
          logLine("afc " + udid + " file " + it->second +
                  " size=" + std::to_string(phone.afcFiles[it->second].size()));
          open.erase(it);
        }
        ok = afcStatus(conn, header.packetNum, 0);
        break;
      }
      default: ok = afcStatus(conn, header.packetNum, 4);  // operation not supported
    }
    // A failed reply ends the connection; files written so far stay on the Phone.
    if (!ok) return;
  }
}

// A plist dictionary in one line for the log: "key=value ..." (nested values by type).
std::string describe(plist_t dict) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return "<not a dictionary>";
  std::string out;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    if (!key) break;
    std::string text;
    switch (plist_get_node_type(value)) {
      case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(value, &v);
        text = std::to_string(v);
        break;
      }
      case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(value, &v);
        text = v ? "true" : "false";
        break;
      }
      case PLIST_STRING: {
        char* v = nullptr;
        plist_get_string_val(value, &v);
        text = v ? v : "";
        free(v);
        break;
      }
      default: text = "<" + std::to_string(plist_get_node_type(value)) + ">";
    }
    out += (out.empty() ? "" : " ") + std::string(key) + "=" + text;
    free(key);
  }
  // The iterator and each key are allocated by libplist and released with free.
  free(it);
  return out;
}

// The developer-mode service. A request is {"action": N}; action 0 makes the
// developer-mode switch visible in Settings and is answered {"success": true},
// as phones do. Arming and enabling (1, 2) restart a real phone; they are not
// played here and get an "Error" answer.
void serveAmfi(Conn& conn, const std::string& udid) {
  for (;;) {
    Plist request = conn.readPlistMessage();
    if (!request) return;
    logLine("amfi " + udid + " " + describe(request.get()));
    Plist reply(plist_new_dict());
    plist_t action = plist_dict_get_item(request.get(), "action");
    uint64_t number = 0;
    if (action && plist_get_node_type(action) == PLIST_UINT) plist_get_uint_val(action, &number);
    if (action && plist_get_node_type(action) == PLIST_UINT && number == 0) {
      plist_dict_set_item(reply.get(), "success", plist_new_bool(1));
    } else {
      plist_dict_set_item(reply.get(), "Error", plist_new_string("Unsupported action"));
    }
    if (!conn.writePlistMessage(reply.get())) return;
  }
}

// ---------------------------------------------------------------- the tunnel

const char* const kTunnelService = "com.apple.internal.devicecompute.CoreDeviceProxy";
// The MTU offered is the client's request capped at this value: a request of 65535 gets 16000, one
// of 1280 gets 1280.
constexpr unsigned kTunnelMtu = 16000;

// One tunnel per phone at a time, all in the process's one network stack:
// each phone's tunnel has a /64 of its own (the first phone's is
// fd35:d15d:9fc5::/64, phone ::1, computer ::2), so the stack sends each
// packet into the tunnel of its phone. The running link of each phone, for
// the stack's packets and for `drop UDID tunnel`.
std::mutex g_tunnelMutex;
// At most one running link per phone; a new tunnel of the same phone stops the older one first.
std::map<std::string, std::shared_ptr<ipstack::PacketLink>> g_tunnelLinks;
std::map<std::string, unsigned> g_tunnelSlots;  // the phone's /64, by the order phones first had a tunnel
// Ports already handed to ipstack::listenIn; each is registered once for the whole process, shared
// by every phone's tunnel, and never removed.
std::set<uint16_t> g_tunnelListening;

// The phone's and the computer's address in the tunnel of slot `slot`.
std::pair<std::string, std::string> tunnelAddresses(unsigned slot) {
  if (slot == 0) return {"fd35:d15d:9fc5::1", "fd35:d15d:9fc5::2"};
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "fd35:d15d:9fc5:%x::", slot);
  return {std::string(prefix) + "1", std::string(prefix) + "2"};
}

int connectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Ports and fault are copied under g_mutex once, so commands given during the tunnel do not change
// it. After that: TLS, the CDTunnel request, the answer, the link and interface, then the link
// runs until it ends and the phone's connections are closed.
void serveTunnel(Conn& conn, const std::string& udid) {
  std::vector<uint16_t> ports;
  std::string fault;
  {
    std::lock_guard lock(g_mutex);
    Phone& phone = phoneLocked(udid);
    ports = phone.tunnelPorts;
    fault = phone.tunnelFault;
  }
  // Ports may have been cleared between StartService and this connection; the connection then
  // closes before any TLS.
  if (ports.empty() || !conn.startTls(g_identity.tls)) return;
  unsigned char header[cdtunnel::kHeaderSize];
  if (!conn.readExact(header, sizeof header)) return;
  const auto length = cdtunnel::bodyLength(header);
  std::string body(length.value_or(0), '\0');
  // A header bodyLength cannot read, or a body cut short, ends the connection; both are logged as
  // a refusal.
  if (!length || !conn.readExact(body.data(), body.size())) {
    logLine("tunnel-refused " + udid + " not a CDTunnel request");
    return;
  }
  const auto request = cdtunnel::parseRequest(body);
  logLine("tunnel-request " + udid + " " +
          (request.request ? "mtu=" + std::to_string(request.request->mtu) : "refused=" + request.error));
  // The "close" fault hangs up after reading a valid request, without any answer.
  if (!request.request || fault == "close") return;
  std::string phoneAddress, computerAddress;
  {
    std::lock_guard lock(g_tunnelMutex);
    // A phone keeps the slot it got first for the whole run: with A first and B second, A has slot
    // 0 and B slot 1, and A reconnecting gets slot 0 again.
    const auto slot =
        g_tunnelSlots.try_emplace(udid, static_cast<unsigned>(g_tunnelSlots.size())).first->second;
    std::tie(phoneAddress, computerAddress) = tunnelAddresses(slot);
  }
  // The computer's address with prefix length 64, the MTU, the phone's address and the first
  // configured port as the RSD port.
  cdtunnel::Response answer{computerAddress, 64, std::min(request.request->mtu, kTunnelMtu), phoneAddress,
                            ports[0]};
  if (fault == "mtu0") answer.mtu = 0;
  if (fault == "mtu70000") answer.mtu = 70000;
  // The "garbage" fault sends a correctly framed body that is cut-off JSON text.
  const std::string reply = cdtunnel::frame(fault == "garbage" ? std::string("{\"type\": serverHandshake")
                                                               : cdtunnel::responseJson(answer));
  // After a faulty answer, or a failed write, the reply waits for the client to hang up before
  // closing, so the client's own refusal comes first.
  if (!conn.writeAll(reply.data(), reply.size()) || fault == "garbage" || fault == "mtu0" ||
      fault == "mtu70000") {
    // A client that refuses the answer hangs up; so do we.
    conn.readToEnd();
    return;
  }

  // The phone's end of the tunnel: an interface with the phone's address and
  // a listener for each port.
  SSL* ssl = conn.ssl();
  // The link reads and writes through the Conn's SSL object and descriptor; the Conn stays alive
  // here until link->run returns.
  auto link = std::make_shared<ipstack::PacketLink>(ssl, conn.fd(), answer.mtu);
  {
    std::lock_guard lock(g_tunnelMutex);
    // An older link of this phone is stopped; its serving thread later finds a different link in
    // the map and leaves the new one in place.
    auto& running = g_tunnelLinks[udid];
    if (running) running->stop();
    running = link;
  }
  auto interface =
      std::make_unique<ipstack::Interface>(phoneAddress, 64, answer.mtu, [udid](ipstack::Packet&& p) {
        std::lock_guard lock(g_tunnelMutex);
        const auto running = g_tunnelLinks.find(udid);
        if (running != g_tunnelLinks.end() && running->second) running->second->send(std::move(p));
      });
  {
    std::lock_guard lock(g_tunnelMutex);
    for (uint16_t port : ports) {
      // insert runs first, so each port is handed to listenIn only once; if that fails the port
      // stays marked, the failure is only logged and the tunnel still comes up.
      if (g_tunnelListening.insert(port).second &&
          !ipstack::listenIn(port, [port] { return connectLoopback(port); })) {
        logLine("tunnel-port-failed " + udid + " " + std::to_string(port));
      }
    }
  }
  logLine("tunnel-up " + udid + " mtu=" + std::to_string(answer.mtu) + " rsd=" + std::to_string(ports[0]));
  // The packet claims version 6 and a payload length equal to the MTU, so with its header it is
  // longer than the MTU; with an MTU of 16000, bytes 4 and 5 are 0x3e 0x80.
  if (fault == "oversize") {
    ipstack::Packet big(cdtunnel::kIpv6HeaderSize + answer.mtu, 0);
    big[0] = 0x60;
    big[4] = static_cast<uint8_t>((answer.mtu >> 8) & 0xff);
    big[5] = static_cast<uint8_t>(answer.mtu & 0xff);
    link->send(std::move(big));
  }
  // Blocks while the tunnel lasts, passing each packet from the client to the phone's interface;
  // the returned reason is empty when the link was stopped, which the log calls "dropped".
  const std::string why =
      link->run([&interface](const uint8_t* data, std::size_t size) { interface->deliver(data, size); });
  {
    std::lock_guard lock(g_tunnelMutex);
    // Only this tunnel's own entry is removed; if a newer tunnel replaced it, that one stays.
    if (g_tunnelLinks[udid] == link) g_tunnelLinks.erase(udid);
  }
  // This tunnel's connections go with it; another phone's stay.
  ipstack::closeConnectionsOf(phoneAddress);
  interface.reset();
  logLine("tunnel-closed " + udid + " " + (why.empty() ? std::string("dropped") : why));
}

// Ends the running tunnel of a phone as a phone does when it goes.
bool dropTunnel(const std::string& udid) {
  std::lock_guard lock(g_tunnelMutex);
  const auto running = g_tunnelLinks.find(udid);
  if (running == g_tunnelLinks.end() || !running->second) return false;
  running->second->stop();
  return true;
}

// Takes ownership of the connection, which closes when the service function returns; any other
// service name is closed right after the log line.
void serveService(std::unique_ptr<Conn> conn, const PendingService& service) {
  logLine("service-connect " + service.udid + " " + service.service);
  if (service.service == "com.apple.dt.simulatelocation")
    serveSimulateLocation(*conn, service.udid);
  else if (service.service == "com.apple.mobile.mobile_image_mounter")
    serveImageMounter(*conn, service.udid);
  else if (service.service == "com.apple.afc")
    serveAfc(*conn, service.udid);
  else if (service.service == "com.apple.amfi.lockdown")
    serveAmfi(*conn, service.udid);
  else if (service.service == kTunnelService)
    serveTunnel(*conn, service.udid);
}

// ---------------------------------------------------------------- lockdownd

int listenTcp(const std::string& address, uint16_t port, uint16_t* boundPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  if (boundPort) {
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *boundPort = ntohs(sa.sin_port);
  }
  return fd;
}

// None and ServiceUnavailable fall to the default; Pair never passes None here.
const char* refusalName(Refusal r) {
  switch (r) {
    case Refusal::PairingPending: return "PairingDialogResponsePending";
    case Refusal::PasswordProtected: return "PasswordProtected";
    case Refusal::InvalidHostId: return "InvalidHostID";
    default: return "UserDeniedPairing";
  }
}

// `address` is empty for a USB attachment; a network one gets its service
// listeners on its own address.
void serveLockdown(std::unique_ptr<Conn> conn, const std::string& udid, const std::string& address) {
  // True only after StartSession's TLS handshake has succeeded; StartService requires it.
  bool session = false;
  for (;;) {
    Plist request = conn->readPlistMessage();
    if (!request) return;
    std::string name = plistString(request.get(), "Request");
    std::string key = plistString(request.get(), "Key");
    std::string service = plistString(request.get(), "Service");
    std::string domain = plistString(request.get(), "Domain");
    // For example "lockdown UDID GetValue com.apple.security.mac.amfi DeveloperModeStatus tls".
    logLine("lockdown " + udid + " " + name + (domain.empty() ? "" : " " + domain) +
            (key.empty() ? "" : " " + key) + (service.empty() ? "" : " " + service) +
            (conn->tls() ? " tls" : ""));
    Plist reply(plist_new_dict());
    plist_dict_set_item(reply.get(), "Request", plist_new_string(name.c_str()));
    auto fail = [&](const char* error) {
      plist_dict_set_item(reply.get(), "Error", plist_new_string(error));
    };
    bool startTls = false;
    bool hangUp = false;
    int delayMs = 0;
    {
      std::unique_lock lock(g_mutex);
      Phone& phone = phoneLocked(udid);
      delayMs = phone.replyDelayMs;
      if (name == "QueryType") {
        plist_dict_set_item(reply.get(), "Type", plist_new_string("com.apple.mobile.lockdown"));
      } else if (name == "GetValue") {
        if (!key.empty()) plist_dict_set_item(reply.get(), "Key", plist_new_string(key.c_str()));
        if (!domain.empty()) plist_dict_set_item(reply.get(), "Domain", plist_new_string(domain.c_str()));
        // With developerMode set, the key alone gives a boolean and an empty key gives
        // {DeveloperModeStatus: bool}. With developerMode unset the request falls through to
        // MissingValue, as on phones before iOS 16.
        if (domain == "com.apple.security.mac.amfi" && phone.developerMode &&
            (key.empty() || key == "DeveloperModeStatus")) {
          plist_t value = plist_new_bool(*phone.developerMode);
          if (key.empty()) {
            plist_t all = plist_new_dict();
            plist_dict_set_item(all, "DeveloperModeStatus", value);
            value = all;
          }
          plist_dict_set_item(reply.get(), "Value", value);
        } else if (!domain.empty()) {
          fail("MissingValue");
        } else if (key == "DevicePublicKey") {
          std::string pem = publicKeyPem(g_identity.deviceKey.get());
          plist_dict_set_item(reply.get(), "Value", plist_new_data(pem.data(), pem.size()));
        } else if (key.empty()) {
          plist_t all = plist_new_dict();
          for (auto& [k, v] : phone.strings) plist_dict_set_item(all, k.c_str(), plist_new_string(v.c_str()));
          for (auto& [k, v] : phone.booleans) plist_dict_set_item(all, k.c_str(), plist_new_bool(v));
          plist_dict_set_item(reply.get(), "Value", all);
        } else if (auto s = phone.strings.find(key); s != phone.strings.end()) {
          plist_dict_set_item(reply.get(), "Value", plist_new_string(s->second.c_str()));
        } else if (auto b = phone.booleans.find(key); b != phone.booleans.end()) {
          plist_dict_set_item(reply.get(), "Value", plist_new_bool(b->second));
        } else {
          fail("MissingValue");
        }
      } else if (name == "Pair") {
        // Pair never succeeds: with no refusal set it answers PairingDialogResponsePending;
        // pairing comes only from the pair record usbmuxd hands out.
        fail(refusalName(phone.refusal == Refusal::None ? Refusal::PairingPending : phone.refusal));
      } else if (name == "ValidatePair") {
        // ValidatePair succeeds unless the phone refuses the host ID.
        if (phone.refusal == Refusal::InvalidHostId) fail("InvalidHostID");
      } else if (name == "StartSession") {
        std::string hostId = plistString(request.get(), "HostID");
        // The HostID must equal the identity's; the answer then asks for session TLS, which begins
        // only after this plain-text reply has been written.
        if (phone.refusal == Refusal::InvalidHostId || hostId != g_identity.hostId) {
          fail("InvalidHostID");
        } else {
          std::string id = "VS-" + std::to_string(g_sessionCounter++);
          plist_dict_set_item(reply.get(), "SessionID", plist_new_string(id.c_str()));
          plist_dict_set_item(reply.get(), "EnableSessionSSL", plist_new_bool(1));
          startTls = true;
        }
      } else if (name == "StopSession") {
        // The reply still goes out in TLS; TLS is left afterwards, when the peer's next bytes show
        // it (see below).
        session = false;
      } else if (name == "StartService") {
        const bool tunnel = service == kTunnelService;
        // The tunnel service counts only when the phone has tunnel ports and its fault is not
        // "refuse"; a refused tunnel thus gets the same InvalidService as an unknown name.
        bool known = service == "com.apple.dt.simulatelocation" ||
                     service == "com.apple.mobile.mobile_image_mounter" || service == "com.apple.afc" ||
                     service == "com.apple.amfi.lockdown" ||
                     (tunnel && !phone.tunnelPorts.empty() && phone.tunnelFault != "refuse");
        // Checks run in this order: a running session first, then the refusal, the service name
        // and the mounted image.
        if (!session) {
          fail("NoRunningSession");
        } else if (phone.refusal == Refusal::ServiceUnavailable || !known ||
                   (service == "com.apple.dt.simulatelocation" && !phone.imageMounted)) {
          // A phone without the developer image answers exactly like this.
          fail("InvalidService");
        } else {
          uint16_t port = 0;
          PendingService pending{udid, service};
          // USB: the port only reserves the service in g_pendingUsb; the client reaches it through
          // usbmuxd's Connect.
          if (address.empty()) {
            port = g_nextUsbPort++;
            // The counter wraps: after 65535 it becomes 0 and is set back to 49152.
            if (g_nextUsbPort < 49152) g_nextUsbPort = 49152;
            g_pendingUsb[port] = pending;
          } else {
            // Network: a listener on a free port of the attachment's own address; its thread waits
            // up to 10 seconds for one connection, serves it and closes the listener either way.
            int listener = listenTcp(address, 0, &port);
            if (listener < 0) {
              fail("ServiceLimit");
            } else {
              std::thread([listener, pending] {
                // One connection per started service, as on the phone.
                pollfd p{listener, POLLIN, 0};
                if (::poll(&p, 1, 10000) > 0) {
                  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                  if (fd >= 0) serveService(std::make_unique<Conn>(fd), pending);
                }
                ::close(listener);
              }).detach();
            }
          }
          // Port stays 0 only when the listener could not be opened, and then the reply carries
          // ServiceLimit instead.
          if (port) {
            plist_dict_set_item(reply.get(), "Service", plist_new_string(service.c_str()));
            plist_dict_set_item(reply.get(), "Port", plist_new_uint(port));
            // Only the tunnel service asks the client to start TLS on its connection; the other
            // services talk plain text.
            if (tunnel) plist_dict_set_item(reply.get(), "EnableServiceSSL", plist_new_bool(1));
          }
        }
      } else if (name == "Goodbye") {
        hangUp = true;
      } else {
        fail("InvalidRequest");
      }
    }
    // The delay comes after g_mutex is released.
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (!conn->writePlistMessage(reply.get())) return;
    // Set only after the reply has gone out, so StopSession's own answer is still encrypted.
    if (name == "StopSession") conn->leaveTlsWhenPeerDoes();
    if (hangUp) return;
    // The handshake starts after StartSession's reply was sent in plain text; if it fails the
    // connection ends.
    if (startTls) {
      if (!conn->startTls(g_identity.tls)) return;
      session = true;
    }
  }
}

// ---------------------------------------------------------------- usbmuxd

void serveMuxClient(int fd) {
  for (;;) {
    MuxHeader header{};
    size_t got = 0;
    while (got < sizeof header) {
      ssize_t n = ::recv(fd, reinterpret_cast<char*>(&header) + got, sizeof header - got, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      got += static_cast<size_t>(n);
    }
    // A length below the 16-byte header or over 1 MiB ends the client.
    if (header.length < sizeof header || header.length > 1024 * 1024) {
      ::close(fd);
      return;
    }
    std::string body(header.length - sizeof header, '\0');
    got = 0;
    while (got < body.size()) {
      ssize_t n = ::recv(fd, body.data() + got, body.size() - got, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      got += static_cast<size_t>(n);
    }
    Plist request = fromMemory(body);
    std::string type = plistString(request.get(), "MessageType");
    logLine("usbmuxd " + type);
    // The lock is held while the request is answered, including the socket writes, and released
    // only on the way into a long-lived service.
    std::unique_lock lock(g_mutex);
    if (type == "ListDevices") {
      Plist reply(plist_new_dict());
      plist_t list = plist_new_array();
      for (auto& a : g_attachments) plist_array_append_item(list, attachedMessage(*a));
      plist_dict_set_item(reply.get(), "DeviceList", list);
      sendMux(fd, header.tag, reply.get());
    } else if (type == "Listen") {
      sendMuxResult(fd, header.tag, 0);
      for (auto& a : g_attachments) {
        Plist message(attachedMessage(*a));
        sendMux(fd, 0, message.get());
      }
      g_listeners.push_back(fd);
      return;  // the fd now belongs to the listener list
    } else if (type == "ReadBUID") {
      Plist reply(plist_new_dict());
      plist_dict_set_item(reply.get(), "BUID", plist_new_string(g_identity.systemBuid.c_str()));
      sendMux(fd, header.tag, reply.get());
    } else if (type == "ReadPairRecord") {
      std::string udid = plistString(request.get(), "PairRecordID");
      auto phone = g_phones.find(udid);
      // Unknown phones and phones refusing with PairingPending or PasswordProtected get no record;
      // an InvalidHostId phone still gets one and fails later in lockdown.
      bool paired = phone != g_phones.end() && phone->second.refusal != Refusal::PairingPending &&
                    phone->second.refusal != Refusal::PasswordProtected;
      if (!paired) {
        sendMuxResult(fd, header.tag, 2);  // no such record
      } else {
        std::string record = g_identity.pairRecordXml();
        Plist reply(plist_new_dict());
        plist_dict_set_item(reply.get(), "PairRecordData", plist_new_data(record.data(), record.size()));
        sendMux(fd, header.tag, reply.get());
      }
    } else if (type == "SavePairRecord" || type == "DeletePairRecord") {
      sendMuxResult(fd, header.tag, 0);
    } else if (type == "Connect") {
      uint32_t deviceId = static_cast<uint32_t>(plistUInt(request.get(), "DeviceID"));
      // libusbmuxd sends the port in network byte order inside the plist integer.
      uint16_t port = ntohs(static_cast<uint16_t>(plistUInt(request.get(), "PortNumber")));
      Attachment* target = nullptr;
      for (auto& a : g_attachments)
        if (a->deviceId == deviceId) target = a.get();
      if (!target) {
        sendMuxResult(fd, header.tag, 2);
        continue;
      }
      std::string udid = target->udid;
      // After a 0 result this thread becomes the phone's lockdown server on the same socket; the
      // empty address marks it as USB.
      if (port == 62078) {
        sendMuxResult(fd, header.tag, 0);
        lock.unlock();
        serveLockdown(std::make_unique<Conn>(fd), udid, "");
        return;
      }
      auto pending = g_pendingUsb.find(port);
      // The port must be pending and promised to this same phone; a successful Connect removes the
      // entry, so a second Connect to it is refused.
      if (pending == g_pendingUsb.end() || pending->second.udid != udid) {
        sendMuxResult(fd, header.tag, 3);  // connection refused
        continue;
      }
      PendingService service = pending->second;
      g_pendingUsb.erase(pending);
      sendMuxResult(fd, header.tag, 0);
      lock.unlock();
      serveService(std::make_unique<Conn>(fd), service);
      return;
    } else {
      sendMuxResult(fd, header.tag, 1);  // bad command
    }
  }
}

// ---------------------------------------------------------------- attachments

bool plugLocked(const std::string& udid, bool usb, const std::string& address, std::string* why) {
  for (auto& a : g_attachments)
    if (a->udid == udid && a->usb == usb) {
      *why = "already plugged";
      return false;
    }
  phoneLocked(udid);
  auto a = std::make_unique<Attachment>();
  a->deviceId = g_nextDeviceId++;
  a->udid = udid;
  a->usb = usb;
  a->address = address;
  if (!usb) {
    a->lockdownListener = listenTcp(address, 62078, nullptr);
    if (a->lockdownListener < 0) {
      *why = "cannot listen on " + address + ":62078: " + std::strerror(errno);
      return false;
    }
    int listener = a->lockdownListener;
    std::string addr = address;
    a->acceptor = std::thread([listener, udid, addr] {
      for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // unplugged: the listener was shut down
        std::thread([fd, udid, addr] { serveLockdown(std::make_unique<Conn>(fd), udid, addr); }).detach();
      }
    });
  }
  Plist message(attachedMessage(*a));
  announceLocked(message.get());
  logLine(std::string("plug ") + udid + (usb ? " usb" : " net " + address));
  g_attachments.push_back(std::move(a));
  return true;
}

// Caller holds g_mutex. The attachment leaves the list and Detached is announced here; its
// listener is shut down later by finishUnplug, after runCommand has released g_mutex.
bool unplugLocked(const std::string& udid, bool usb, std::unique_ptr<Attachment>* removed) {
  for (auto it = g_attachments.begin(); it != g_attachments.end(); ++it) {
    if ((*it)->udid == udid && (*it)->usb == usb) {
      Plist message(plist_new_dict());
      plist_dict_set_item(message.get(), "MessageType", plist_new_string("Detached"));
      plist_dict_set_item(message.get(), "DeviceID", plist_new_uint((*it)->deviceId));
      announceLocked(message.get());
      logLine(std::string("unplug ") + udid + (usb ? " usb" : " net"));
      *removed = std::move(*it);
      g_attachments.erase(it);
      return true;
    }
  }
  return false;
}

// shutdown wakes the acceptor's accept4, which then returns; only after the join is the listener
// closed. Lockdown connections already accepted keep running.
void finishUnplug(std::unique_ptr<Attachment> a) {
  if (!a || a->lockdownListener < 0) return;
  ::shutdown(a->lockdownListener, SHUT_RDWR);
  if (a->acceptor.joinable()) a->acceptor.join();
  ::close(a->lockdownListener);
}

// ---------------------------------------------------------------- commands

std::optional<Refusal> parseRefusal(const std::string& text) {
  if (text == "none") return Refusal::None;
  if (text == "pairing-pending") return Refusal::PairingPending;
  if (text == "password-protected") return Refusal::PasswordProtected;
  if (text == "invalid-host-id") return Refusal::InvalidHostId;
  if (text == "service-unavailable") return Refusal::ServiceUnavailable;
  return std::nullopt;
}

// Returns "ok" or "error <why>".
std::string runCommand(const std::string& line) {
  std::istringstream in(line);
  std::string verb, udid;
  in >> verb;
  if (verb.empty() || verb[0] == '#') return "ok";
  if (verb == "ping") return "ok";
  in >> udid;
  std::string rest;
  std::getline(in, rest);
  while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
  if (udid.empty()) return "error missing udid";
  std::unique_ptr<Attachment> removed;
  std::string result = "ok";
  {
    std::lock_guard lock(g_mutex);
    if (verb == "plug") {
      std::istringstream r(rest);
      std::string kind, address;
      r >> kind >> address;
      std::string why;
      if (kind == "usb") {
        if (!plugLocked(udid, true, "", &why)) result = "error " + why;
      } else if (kind == "net" && !address.empty()) {
        if (!plugLocked(udid, false, address, &why)) result = "error " + why;
      } else {
        result = "error usage: plug UDID usb | plug UDID net ADDRESS";
      }
    } else if (verb == "unplug") {
      // Compared whole, so any word after usb or net makes it a usage error.
      if (rest != "usb" && rest != "net")
        result = "error usage: unplug UDID usb|net";
      else if (!unplugLocked(udid, rest == "usb", &removed))
        result = "error not plugged";
    } else if (verb == "set") {
      // set UDID KEY VALUE... (a text value of the default domain)
      std::istringstream r(rest);
      std::string key;
      r >> key;
      std::string value;
      std::getline(r, value);
      if (!value.empty() && value.front() == ' ') value.erase(value.begin());
      if (key.empty())
        result = "error usage: set UDID KEY VALUE";
      else
        phoneLocked(udid).strings[key] = value;
    } else if (verb == "setbool") {
      std::istringstream r(rest);
      std::string key, value;
      r >> key >> value;
      if (key.empty() || (value != "true" && value != "false"))
        result = "error usage: setbool UDID KEY true|false";
      else
        phoneLocked(udid).booleans[key] = value == "true";
    } else if (verb == "refuse") {
      auto refusal = parseRefusal(rest);
      if (!refusal)
        result = "error unknown refusal " + rest;
      else
        phoneLocked(udid).refusal = *refusal;
    } else if (verb == "slow") {
      // atoi gives 0 for text that is not a number, which means no delay.
      int ms = std::atoi(rest.c_str());
      if (ms < 0)
        result = "error usage: slow UDID MILLISECONDS";
      else
        phoneLocked(udid).replyDelayMs = ms;
    } else if (verb == "devmode") {
      if (rest != "on" && rest != "off" && rest != "none")
        result = "error usage: devmode UDID on|off|none";
      else
        phoneLocked(udid).developerMode = rest == "none" ? std::nullopt : std::optional<bool>(rest == "on");
    } else if (verb == "mounted") {
      if (rest != "yes" && rest != "no")
        result = "error usage: mounted UDID yes|no";
      else
        phoneLocked(udid).imageMounted = rest == "yes";
    } else if (verb == "drop") {
      if (rest == "tunnel") {
        if (!dropTunnel(udid)) result = "error no running tunnel";
      } else if (rest != "location") {
        result = "error usage: drop UDID location|tunnel";
      } else if (dropLocationConnections(udid) == 0) {
        result = "error no open location connection";
      }
    } else if (verb == "tunnel") {
      // tunnel UDID RSD-PORT [PORT...] | tunnel UDID none
      std::istringstream r(rest);
      std::vector<uint16_t> ports;
      // "tunnel UDID 5000 6000" stores [5000, 6000] with 5000 as the RSD port. A bad word empties
      // the list and sets the error, and then nothing is stored.
      for (std::string word; r >> word;) {
        const int port = word == "none" ? 0 : std::atoi(word.c_str());
        if (word != "none" && (port < 1 || port > 65535))
          ports.clear(), result = "error not a port: " + word;
        else if (port)
          ports.push_back(static_cast<uint16_t>(port));
      }
      // An empty list is accepted only when the whole rest is exactly "none", which removes the
      // tunnel service.
      if (result == "ok" && ports.empty() && rest != "none")
        result = "error usage: tunnel UDID RSD-PORT [PORT...]|none";
      else if (result == "ok")
        phoneLocked(udid).tunnelPorts = ports;
    } else if (verb == "tunnelfault") {
      if (rest != "none" && !kTunnelFaults.count(rest))
        result = "error usage: tunnelfault UDID refuse|close|garbage|mtu0|mtu70000|oversize|none";
      else
        phoneLocked(udid).tunnelFault = rest == "none" ? std::string() : rest;
    } else if (verb == "mountfault") {
      if (rest != "none" && rest != "developer-mode-off" && rest != "locked" && rest != "bad-signature")
        result = "error usage: mountfault UDID developer-mode-off|locked|bad-signature|none";
      else
        phoneLocked(udid).mountFault = rest == "none" ? std::string() : rest;
    } else {
      result = "error unknown command " + verb;
    }
  }
  finishUnplug(std::move(removed));
  return result;
}

// "UNIX:/path" binds a Unix socket after removing any file left at that path; otherwise the text
// is split at its last colon into an IPv4 address and a port.
int listenMux(const std::string& where) {
  if (where.rfind("UNIX:", 0) == 0) {
    std::string path = where.substr(5);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path must fit sun_path with its terminating NUL.
    if (path.size() >= sizeof sa.sun_path) return -1;
    std::strcpy(sa.sun_path, path.c_str());
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  auto colon = where.rfind(':');
  if (colon == std::string::npos) return -1;
  return listenTcp(where.substr(0, colon), static_cast<uint16_t>(std::stoi(where.substr(colon + 1))),
                   nullptr);
}

void usage() {
  std::cerr << "usage: virtual-iphone --socket UNIX:/path|HOST:PORT [--log FILE] [--script FILE]...\n"
               "                      [--demo]\n"
               "Reads commands from standard input, one per line; answers \"ok\" or \"error ...\".\n"
               "  --demo   one phone, 00008101-000A1B2C3D4E5F60, on USB and on 127.0.0.2,\n"
               "           with its developer image mounted\n";
}

}  // namespace

// Start-up order matters: SIGPIPE is ignored before any socket is written, the identity exists
// before the usbmuxd socket accepts clients, and "ready" is printed only after every demo and
// script command succeeded, so a test can wait for that line.
int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string socketAddress;
  std::vector<std::string> scripts;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--socket" && i + 1 < argc)
      socketAddress = argv[++i];
    else if (arg == "--log" && i + 1 < argc)
      g_logPath = argv[++i];
    else if (arg == "--script" && i + 1 < argc)
      scripts.emplace_back(argv[++i]);
    else if (arg == "--demo")
      demo = true;
    else {
      usage();
      return 2;
    }
  }
  if (socketAddress.empty()) {
    usage();
    return 2;
  }
  g_identity.create();
  int muxListener = listenMux(socketAddress);
  if (muxListener < 0) {
    std::cerr << "virtual-iphone: cannot listen on " << socketAddress << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  std::thread([muxListener] {
    for (;;) {
      int fd = ::accept4(muxListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // An interrupted or aborted accept is retried; any other error ends accepting for the rest
        // of the run.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(serveMuxClient, fd).detach();
    }
  }).detach();

  std::vector<std::string> startup;
  if (demo) {
    const std::string udid = "00008101-000A1B2C3D4E5F60";
    // The image is marked mounted before the phone is plugged, so a client that connects at once
    // can start the location service.
    startup = {"mounted " + udid + " yes", "plug " + udid + " usb", "plug " + udid + " net 127.0.0.2"};
  }
  for (const auto& path : scripts) {
    std::ifstream file(path);
    // Script lines follow the demo lines, files in the order their --script options were given;
    // the first command answered with an error stops start-up with exit code 1.
    for (std::string line; std::getline(file, line);) startup.push_back(line);
  }
  for (const auto& line : startup) {
    std::string answer = runCommand(line);
    if (answer != "ok") {
      std::cerr << "virtual-iphone: " << line << ": " << answer << '\n';
      return 1;
    }
  }
  std::cout << "ready " << socketAddress << std::endl;
  // Each answer is flushed with endl, so a test reading standard output sees it as soon as the
  // command has taken effect.
  for (std::string line; std::getline(std::cin, line);) std::cout << runCommand(line) << std::endl;
  // Standard input closed: whoever started us is done. In --demo use by hand,
  // keep serving until interrupted.
  if (demo && isatty(STDIN_FILENO) == 0) pause();
  return 0;
}
