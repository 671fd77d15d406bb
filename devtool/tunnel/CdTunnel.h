#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The handshake that opens the phone's tunnel service (CoreDeviceProxy), and
// the framing of the packets after it.
//
// After TLS, each side sends one message: the 8 bytes "CDTunnel", a 16-bit
// big-endian length, then that many bytes of JSON. The computer asks
//   {"type":"clientHandshakeRequest","mtu":16000}
// and the phone answers
//   {"type":"serverHandshakeResponse",
//    "clientParameters":{"address":"fd..::2","netmask":"ffff:ffff:ffff:ffff::","mtu":1280},
//    "serverAddress":"fd..::1","serverRSDPort":58783}
// From then on the stream carries whole IPv6 packets back to back, each as
// long as its own header says (40 bytes and the payload length).
namespace cdtunnel {

inline constexpr char kMagic[] = "CDTunnel";
inline constexpr std::size_t kMagicSize = 8;
inline constexpr std::size_t kHeaderSize = kMagicSize + 2;
// The packet size asked for; the phone may grant less.
inline constexpr unsigned kRequestedMtu = 16000;
// IPv6 needs links of at least 1280 bytes; an IPv6 header can describe at most
// 40 + 65535.
inline constexpr unsigned kMinMtu = 1280;
inline constexpr unsigned kMaxMtu = 65535;
inline constexpr std::size_t kIpv6HeaderSize = 40;

struct Request {
  unsigned mtu = 0;
};

struct Response {
  std::string clientAddress;
  unsigned prefixLength = 0;  // from the netmask
  unsigned mtu = 0;
  std::string serverAddress;
  uint16_t rsdPort = 0;
};

// A whole message: magic, length, body. The body must fit in 16 bits.
std::string frame(const std::string& json);
// The body length announced by a 10-byte header, or nullopt without the magic.
std::optional<std::size_t> bodyLength(const unsigned char* header);

std::string requestJson(unsigned mtu);
std::string responseJson(const Response& response);

// The parsed message, or why it is not one (the text names what is wrong).
struct ParsedRequest {
  std::optional<Request> request;
  std::string error;
};
ParsedRequest parseRequest(const std::string& json);
struct ParsedResponse {
  std::optional<Response> response;
  std::string error;
};
ParsedResponse parseResponse(const std::string& json);

// The length of the IPv6 packet that starts at data (at least 40 bytes read),
// or 0 when the bytes are not an IPv6 header.
std::size_t packetLength(const unsigned char* data);

}  // namespace cdtunnel
