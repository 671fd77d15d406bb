/*
 * Encodes and checks the tunnel's JSON handshake. frame puts kMagic and a two-byte length before
 * the JSON, and bodyLength reads that length back from a received header. requestJson and
 * responseJson write the two messages; parseRequest and parseResponse read them, stop at the first
 * bad field and leave its reason in error. packetLength gives an IPv6 packet's whole size from its
 * fixed header.
 */
#include "CdTunnel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <arpa/inet.h>

#include <cstring>

namespace cdtunnel {

namespace {

bool validAddress(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// The prefix length of a contiguous IPv6 netmask, or nullopt.
std::optional<unsigned> prefixOf(const std::string& mask) {
  in6_addr m{};
  if (inet_pton(AF_INET6, mask.c_str(), &m) != 1) return std::nullopt;
  // Walks the 128 bits from the top, counting set bits until the first clear one; a set bit after
  // that makes the mask non-contiguous. ffff:ffff:ffff:ffff:: gives 64, and ffff:0:ffff:: gives
  // nullopt.
  unsigned bits = 0;
  bool ended = false;
  for (unsigned char byte : m.s6_addr) {
    for (int b = 7; b >= 0; --b) {
      const bool set = (byte >> b) & 1;
      if (set && ended) return std::nullopt;
      if (set)
        ++bits;
      else
        ended = true;
    }
  }
  return bits;
}

std::string maskOf(unsigned prefix) {
  in6_addr m{};
  for (unsigned i = 0; i < 16; ++i) {
    // Counts how many bits of byte i lie inside the prefix. For 60, bytes 0 to 6 get 8, byte 7
    // gets 4 (0xf0) and the rest get 0.
    const unsigned bits = prefix > i * 8 ? std::min(8u, prefix - i * 8) : 0;
    m.s6_addr[i] = static_cast<unsigned char>(bits == 0 ? 0 : (0xff << (8 - bits)) & 0xff);
  }
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &m, text, sizeof text);
  return text;
}

// An object parsed from the JSON text, or the reason it is none.
std::optional<QJsonObject> objectOf(const std::string& json, std::string* error) {
  QJsonParseError parseError{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    *error = "not JSON (" + parseError.errorString().toStdString() + ")";
    return std::nullopt;
  }
  if (!document.isObject()) {
    *error = "not a JSON object";
    return std::nullopt;
  }
  return document.object();
}

// A whole number in [low, high] at key, or the reason it is not.
std::optional<unsigned> numberAt(const QJsonObject& object, const char* key, double low, double high,
                                 std::string* error) {
  const QJsonValue value = object.value(QLatin1String(key));
  // Anything that is not a number yields -1 here, and the isDouble test below still rejects it, so
  // a missing key is reported as missing.
  const double number = value.toDouble(-1);
  // A value counts as whole if it survives a round trip through long long, so 1500.5 fails. A port
  // of 70000 gives the message "serverRSDPort" is 70000, not a whole number from 1 to 65535.
  if (!value.isDouble() || number != static_cast<double>(static_cast<long long>(number)) || number < low ||
      number > high) {
    *error = std::string("\"") + key + "\" is " +
             (value.isDouble() ? std::to_string(static_cast<long long>(number)) : std::string("missing")) +
             ", not a whole number from " + std::to_string(static_cast<long long>(low)) + " to " +
             std::to_string(static_cast<long long>(high));
    return std::nullopt;
  }
  return static_cast<unsigned>(number);
}

std::optional<std::string> addressAt(const QJsonObject& object, const char* key, std::string* error) {
  const std::string text = object.value(QLatin1String(key)).toString().toStdString();
  if (!validAddress(text)) {
    *error = std::string("\"") + key + "\" is not an IPv6 address";
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::string frame(const std::string& json) {
  std::string out(kMagic, kMagicSize);
  // The length goes high byte first, so a 300-byte body adds 0x01 and then 0x2c.
  out.push_back(static_cast<char>((json.size() >> 8) & 0xff));
  out.push_back(static_cast<char>(json.size() & 0xff));
  return out + json;
}

// header must hold at least 10 readable bytes. A header that does not start with kMagic gives
// nullopt.
std::optional<std::size_t> bodyLength(const unsigned char* header) {
  if (std::memcmp(header, kMagic, kMagicSize) != 0) return std::nullopt;
  return (static_cast<std::size_t>(header[8]) << 8) | header[9];
}

std::string requestJson(unsigned mtu) {
  return R"({"type":"clientHandshakeRequest","mtu":)" + std::to_string(mtu) + "}";
}

std::string responseJson(const Response& r) {
  // The prefix length is sent as netmask text, and parseResponse turns that text back into the
  // same prefix with prefixOf.
  QJsonObject client{{"address", QString::fromStdString(r.clientAddress)},
                     {"netmask", QString::fromStdString(maskOf(r.prefixLength))},
                     {"mtu", static_cast<double>(r.mtu)}};
  QJsonObject answer{{"type", "serverHandshakeResponse"},
                     {"clientParameters", client},
                     {"serverAddress", QString::fromStdString(r.serverAddress)},
                     {"serverRSDPort", static_cast<double>(r.rsdPort)}};
  return QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
}

ParsedRequest parseRequest(const std::string& json) {
  ParsedRequest out;
  const auto object = objectOf(json, &out.error);
  if (!object) return out;
  if (object->value("type").toString() != QLatin1String("clientHandshakeRequest")) {
    out.error = "\"type\" is not \"clientHandshakeRequest\"";
    return out;
  }
  const auto mtu = numberAt(*object, "mtu", kMinMtu, kMaxMtu, &out.error);
  if (mtu) out.request = Request{*mtu};
  return out;
}

ParsedResponse parseResponse(const std::string& json) {
  ParsedResponse out;
  const auto object = objectOf(json, &out.error);
  if (!object) return out;
  if (object->value("type").toString() != QLatin1String("serverHandshakeResponse")) {
    out.error = "\"type\" is not \"serverHandshakeResponse\"";
    return out;
  }
  // A missing clientParameters reads as an empty object, so the address check fails first.
  const QJsonObject client = object->value("clientParameters").toObject();
  Response r;
  const auto clientAddress = addressAt(client, "address", &out.error);
  if (!clientAddress) return out;
  const auto prefix = prefixOf(client.value("netmask").toString().toStdString());
  // Prefixes 0 and 128 are refused, along with non-contiguous masks.
  if (!prefix || *prefix == 0 || *prefix == 128) {
    out.error = "\"netmask\" is not an IPv6 network mask";
    return out;
  }
  const auto mtu = numberAt(client, "mtu", kMinMtu, kMaxMtu, &out.error);
  if (!mtu) return out;
  const auto serverAddress = addressAt(*object, "serverAddress", &out.error);
  if (!serverAddress) return out;
  const auto port = numberAt(*object, "serverRSDPort", 1, 65535, &out.error);
  if (!port) return out;
  // out.response is assigned only here, after every field has passed. On any earlier return, error
  // holds the first reason.
  r.clientAddress = *clientAddress;
  r.prefixLength = *prefix;
  r.mtu = *mtu;
  r.serverAddress = *serverAddress;
  r.rsdPort = static_cast<uint16_t>(*port);
  out.response = r;
  return out;
}

std::size_t packetLength(const unsigned char* data) {
  // The version is the top four bits of the first byte, and any version other than 6 gives 0.
  if ((data[0] >> 4) != 6) return 0;
  // Bytes 4 and 5 hold the payload length, high byte first, without the fixed header, so a payload
  // of 80 gives kIpv6HeaderSize + 80. data must hold at least 6 bytes.
  return kIpv6HeaderSize + ((static_cast<std::size_t>(data[4]) << 8) | data[5]);
}

}  // namespace cdtunnel
