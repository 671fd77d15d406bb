#pragma once
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// An IPv6 network stack in user space (lwIP), for the phone's tunnel: the
// tunnel's packets go to and come from this stack instead of the kernel, so
// no TUN device and no root are needed.
//
// lwIP keeps one stack per process and runs it on a thread of its own; our
// threads call into it only while holding its core lock, and its callbacks
// run on its thread with that lock held.
namespace ipstack {

using Packet = std::vector<uint8_t>;

// Starts the stack's thread (once per process; later calls do nothing).
void start();

// A point-to-point IPv6 interface: `send` carries every packet the stack
// sends out over it (called on the stack's thread, must not block); deliver()
// hands it the packets that came in. One per process in practice.
class Interface {
 public:
  using Sender = std::function<void(Packet&&)>;
  Interface(const std::string& address, unsigned prefixLength, unsigned mtu, Sender send);
  ~Interface();
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;
  // Any thread.
  void deliver(const uint8_t* data, std::size_t size);
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Every TCP connection of the stack that is joined to a host socket: closed
// at once, e.g. when the tunnel goes.
void closeAllConnections();
// The connections whose own end is `address` (one interface's), closed the
// same way; the others stay.
void closeConnectionsOf(const std::string& address);

// The computer's side: a host socket (already connected, e.g. accepted from a
// loopback listener) joined to a new connection of the stack to
// [address]:port. A peer that refuses or cannot be reached closes the host
// socket. Takes the socket.
void connectOut(int hostSocket, const std::string& address, uint16_t port);

// The phone's side: the stack listens on port; each connection it accepts is
// joined to a new host socket from openHost() (-1 refuses the connection).
bool listenIn(uint16_t port, std::function<int()> openHost);

// Whether a failed SSL_read (its result) means the peer's stream ended
// (with or without TLS's goodbye) rather than a fault.
bool streamEnded(SSL* ssl, int result);

// The TLS connection that carries the tunnel's packets. One thread (run())
// does every TLS read and write; send() queues a packet from any thread.
class PacketLink {
 public:
  // Takes neither the session nor the socket; both must outlive run().
  PacketLink(SSL* ssl, int socket, std::size_t mtu);
  ~PacketLink();
  PacketLink(const PacketLink&) = delete;
  PacketLink& operator=(const PacketLink&) = delete;

  // Queues a packet for the peer (dropped, as a network would, while more
  // than kMaxQueued bytes wait).
  void send(Packet&& packet);
  // Reads and writes until the peer ends the link, a fault, or stop();
  // each packet that arrives goes to onPacket. Returns why it ended (empty
  // after stop()).
  std::string run(const std::function<void(const uint8_t*, std::size_t)>& onPacket);
  // Any thread: makes run() return.
  void stop();

  static constexpr std::size_t kMaxQueued = 8u << 20;

 private:
  void wake();
  SSL* ssl_;
  int socket_;
  std::size_t mtu_;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::vector<uint8_t> queued_;
  std::atomic<bool> stopping_{false};
};

}  // namespace ipstack
