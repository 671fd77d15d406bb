/*
 * Joins lwIP's user-space TCP/IPv6 stack to host sockets on one side and to the TLS tunnel on the
 * other. Interface passes the stack's outgoing packets to a Sender and takes incoming ones through
 * deliver(). PacketLink::run() is the one thread that splits the TLS stream into IPv6 packets for
 * onPacket and writes the bytes that send() queued. Each stack TCP connection is a Splice, held by
 * a process-wide registry until both of its threads finish; connectOut() and listenIn() create
 * them, and closeAllConnections() and closeConnectionsOf() abort them. Locks are always taken in
 * this order: lwIP's core lock, then a Splice's mutex.
 */
#include "IpStack.h"

#include "CdTunnel.h"

extern "C" {
#include "lwip/init.h"
#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
}

#include <openssl/err.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <set>
#include <thread>

namespace ipstack {

namespace {

// Holds lwIP's core lock for a scope.
struct CoreLock {
  // lwIP callbacks already run with this lock held, so code reached from them (onAccept, onError,
  // onConnectError) works on the stack directly and never builds one of these.
  CoreLock() { LOCK_TCPIP_CORE(); }
  ~CoreLock() { UNLOCK_TCPIP_CORE(); }
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

// Flattens a possibly chained pbuf into one contiguous vector of tot_len bytes; p stays the
// caller's to free.
Packet copyOf(const pbuf* p) {
  Packet bytes(p->tot_len);
  pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
  return bytes;
}

// send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE, and a zero return also counts as failure.
bool sendAll(int socket, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One TCP connection of the stack joined to a host socket. Two threads move
// the bytes: "up" from the host socket into the stack, "down" from the stack
// to the host socket. The stack's window only opens again once the host
// socket took the bytes, so a slow reader slows the phone down instead of
// filling our memory.
struct Splice : std::enable_shared_from_this<Splice> {
  explicit Splice(int socket) : host(socket) {}
  const int host;
  tcp_pcb* pcb = nullptr;  // under the core lock; null once the stack's connection is gone

  std::mutex mutex;  // the fields below; taken after the core lock, never before it
  std::condition_variable changed;
  std::deque<Packet> down;
  bool peerEnded = false;  // the far side sent its FIN
  bool dead = false;       // the stack's connection was reset or aborted
  // Only compared for change: upLoop snapshots it and waits until it differs.
  uint64_t sentCount = 0;  // acknowledgements seen, to wake the up thread
  // The up and down threads each decrement it in threadDone(); the one that brings it to zero
  // tears the connection down.
  int threadsLeft = 2;
  bool hostClosed = false;  // the host socket is closed (its number may be someone else's now)

  void start();
  void upLoop();
  void downLoop();
  void threadDone();
  // Under the core lock: detaches from the stack's connection and aborts it.
  void abortLocked();
};

// lwIP's tcp_arg holds only a raw Splice*, so this set's shared_ptr keeps each Splice alive until
// forget().
std::mutex registryMutex;
std::set<std::shared_ptr<Splice>> registry;

// Searches by raw pointer because callers hold only a Splice*; erasing can drop the last owner
// when no thread holds one, so s must not be used afterwards.
void forget(Splice* s) {
  std::lock_guard<std::mutex> lock(registryMutex);
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (it->get() == s) {
      registry.erase(it);
      return;
    }
  }
}

// Wakes both loops: upLoop's wait and downLoop's wait both end on dead.
void markDead(Splice* s) {
  std::lock_guard<std::mutex> lock(s->mutex);
  s->dead = true;
  s->changed.notify_all();
}

// Closes the host socket once; closeAllConnections() never touches it afterwards.
void closeHost(Splice* s) {
  // The flag is checked and set under the Splice's mutex, the same mutex closeConnections() holds
  // when it checks hostClosed, so a closed number reused by another socket is never shut down.
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->hostClosed) return;
  s->hostClosed = true;
  ::close(s->host);
}

// Runs on lwIP's thread. A null arg means detachLocked() already cut the Splice off, so data is
// freed and dropped. A null p is the peer's FIN. The bytes are copied and the pbuf freed at once,
// but the receive window is not reopened here; only downLoop does that, once the host took the
// bytes.
err_t onRecv(void* arg, tcp_pcb*, pbuf* p, err_t) {
  auto* s = static_cast<Splice*>(arg);
  if (!s) {
    if (p) pbuf_free(p);
    return ERR_OK;
  }
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!p) {
    s->peerEnded = true;
  } else {
    s->down.push_back(copyOf(p));
    pbuf_free(p);
  }
  s->changed.notify_all();
  return ERR_OK;
}

// Counts acknowledgement events only; the acknowledged byte count is not needed because upLoop
// re-reads tcp_sndbuf().
err_t onSent(void* arg, tcp_pcb*, u16_t) {
  auto* s = static_cast<Splice*>(arg);
  if (!s) return ERR_OK;
  std::lock_guard<std::mutex> lock(s->mutex);
  ++s->sentCount;
  s->changed.notify_all();
  return ERR_OK;
}

// The stack has already freed the connection; the threads wind down.
void onError(void* arg, err_t) {
  auto* s = static_cast<Splice*>(arg);
  if (!s) return;
  // Written without the Splice mutex: callbacks hold the core lock, and pcb is only read under it.
  s->pcb = nullptr;
  markDead(s);
}

// Positions are small messages that must go at once: no Nagle on either side
// (with it, a small write waits for the acknowledgement of the one before,
// which the other end delays).
void sendAtOnce(tcp_pcb* pcb, int host) {
  tcp_nagle_disable(pcb);
  const int yes = 1;
  ::setsockopt(host, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// The raw pointer handed to tcp_arg is kept valid by the registry entry enlist() made.
void attach(Splice* s, tcp_pcb* pcb) {
  sendAtOnce(pcb, s->host);
  s->pcb = pcb;
  tcp_arg(pcb, s);
  tcp_recv(pcb, onRecv);
  tcp_sent(pcb, onSent);
  tcp_err(pcb, onError);
}

// Under the core lock: the stack's connection, no longer calling us back (null when gone).
tcp_pcb* detachLocked(Splice* s) {
  tcp_pcb* pcb = s->pcb;
  if (!pcb) return nullptr;
  tcp_arg(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
  s->pcb = nullptr;
  return pcb;
}

void Splice::abortLocked() {
  // tcp_abort frees the connection and calls the error callback, which detachLocked() has already
  // removed, so onError does not run for it.
  if (tcp_pcb* gone = detachLocked(this)) tcp_abort(gone);
}

void Splice::start() {
  // Each thread holds its own shared_ptr, so the Splice outlives forget() until both threads
  // return.
  auto self = shared_from_this();
  std::thread([self] { self->upLoop(); }).detach();
  std::thread([self] { self->downLoop(); }).detach();
}

void Splice::upLoop() {
  std::vector<uint8_t> buffer(32768);
  for (;;) {
    const ssize_t n = ::recv(host, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      CoreLock core;
      // The host stopped sending: half-close only the stack's sending side (rx 0, tx 1), so the
      // phone's data can still come down.
      if (pcb) tcp_shutdown(pcb, 0, 1);
      break;
    }
    std::size_t done = 0;
    bool gone = false;
    while (done < static_cast<std::size_t>(n) && !gone) {
      uint64_t seen;
      {
        CoreLock core;
        if (!pcb) {
          gone = true;
          break;
        }
        {
          std::lock_guard<std::mutex> lock(mutex);
          // Taken while holding the core lock, during which onSent cannot run; an acknowledgement
          // after the lock is released makes the wait below return at once, so none is missed.
          seen = sentCount;
        }
        // Writes only what the send buffer holds, capped at 0xffff for tcp_write's 16-bit length.
        // Example: 32768 bytes read and 8192 free writes 8192, loops, and waits once the space
        // reaches zero.
        const std::size_t space = tcp_sndbuf(pcb);
        if (space > 0 && tcp_sndqueuelen(pcb) < TCP_SND_QUEUELEN) {
          const std::size_t chunk = std::min(space, static_cast<std::size_t>(n) - done);
          const err_t e =
              tcp_write(pcb, buffer.data() + done, static_cast<u16_t>(std::min<std::size_t>(chunk, 0xffff)),
                        TCP_WRITE_FLAG_COPY);
          if (e == ERR_OK) {
            done += std::min<std::size_t>(chunk, 0xffff);
            tcp_output(pcb);
            continue;
          }
          // ERR_MEM only means no room yet and falls through to the wait; any other error ends the
          // connection.
          if (e != ERR_MEM) {
            abortLocked();
            gone = true;
            break;
          }
        }
      }
      // Wait for an acknowledgement to make room (or the end).
      std::unique_lock<std::mutex> lock(mutex);
      // The 200 ms limit re-checks the buffer even if no acknowledgement arrives.
      changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return sentCount != seen || dead; });
    }
    if (gone) {
      // Wakes downLoop, which then shuts the host socket down both ways.
      markDead(this);
      break;
    }
  }
  threadDone();
}

void Splice::downLoop() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    // Queued data is handled before peerEnded or dead, so bytes that arrived before a FIN or reset
    // still reach the host first.
    changed.wait(lock, [&] { return !down.empty() || peerEnded || dead; });
    if (!down.empty()) {
      Packet chunk = std::move(down.front());
      down.pop_front();
      lock.unlock();
      if (!sendAll(host, chunk.data(), chunk.size())) {
        // The host side went away: so does the connection in the stack.
        {
          CoreLock core;
          abortLocked();
        }
        markDead(this);
        ::shutdown(host, SHUT_RDWR);
        break;
      }
      CoreLock core;
      // Reopens the stack's window by exactly what the host accepted; chunks come from one pbuf,
      // so the size fits in 16 bits.
      if (pcb) tcp_recved(pcb, static_cast<u16_t>(chunk.size()));
      continue;
    }
    if (dead) {
      lock.unlock();
      ::shutdown(host, SHUT_RDWR);
      break;
    }
    lock.unlock();
    ::shutdown(host, SHUT_WR);
    break;
  }
  threadDone();
}

void Splice::threadDone() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (--threadsLeft > 0) return;
  }
  {
    CoreLock core;
    // A graceful close first; tcp_close can fail (out of memory), and then the connection is
    // aborted instead.
    if (tcp_pcb* done = detachLocked(this); done && tcp_close(done) != ERR_OK) tcp_abort(done);
  }
  closeHost(this);
  forget(this);
}

// make_shared is what lets onConnected call shared_from_this() later.
std::shared_ptr<Splice> enlist(int socket) {
  auto s = std::make_shared<Splice>(socket);
  std::lock_guard<std::mutex> lock(registryMutex);
  registry.insert(s);
  return s;
}

err_t onConnected(void* arg, tcp_pcb*, err_t) {
  auto* s = static_cast<Splice*>(arg);
  if (s) s->shared_from_this()->start();
  return ERR_OK;
}

// A connection that never came up: the stack freed it, nothing runs for it.
void onConnectError(void* arg, err_t) {
  auto* s = static_cast<Splice*>(arg);
  if (!s) return;
  s->pcb = nullptr;
  closeHost(s);
  forget(s);
}

struct Listener {
  std::function<int()> openHost;
};

err_t onAccept(void* arg, tcp_pcb* pcb, err_t err) {
  auto* listener = static_cast<Listener*>(arg);
  // Runs on lwIP's thread under the core lock, so openHost() blocks the whole stack while it runs.
  if (err != ERR_OK || !pcb || !listener) return ERR_VAL;
  const int host = listener->openHost();
  if (host < 0) {
    // After tcp_abort lwIP requires ERR_ABRT to be returned.
    tcp_abort(pcb);
    return ERR_ABRT;
  }
  auto s = enlist(host);
  attach(s.get(), pcb);
  s->start();
  return ERR_OK;
}

}  // namespace

void start() {
  static std::once_flag once;
  // tcpip_init starts lwIP's thread and runs the callback on it once set up; waiting for the
  // promise means the core lock exists before any caller takes it. Concurrent callers block in
  // call_once until then.
  std::call_once(once, [] {
    std::promise<void> ready;
    tcpip_init([](void* arg) { static_cast<std::promise<void>*>(arg)->set_value(); }, &ready);
    ready.get_future().wait();
  });
}

// nif sits in heap memory owned by a unique_ptr, so its address stays fixed for lwIP while the
// Interface lives.
struct Interface::State {
  netif nif{};
  Sender send;
  unsigned mtu = 0;
};

namespace {

err_t outputIp6(netif* nif, pbuf* p, const ip6_addr_t*) {
  auto* state = static_cast<Interface::State*>(nif->state);
  // lwIP keeps the pbuf after this returns, so the Sender gets its own copy.
  state->send(copyOf(p));
  return ERR_OK;
}

#if LWIP_IPV4
err_t outputIp4(netif*, pbuf*, const ip4_addr_t*) {
  // The tunnel carries IPv6 only; anything routed as IPv4 is refused.
  return ERR_IF;
}
#endif

err_t initInterface(netif* nif) {
  auto* state = static_cast<Interface::State*>(nif->state);
  nif->name[0] = 't';
  nif->name[1] = 'n';
  nif->output_ip6 = outputIp6;
#if LWIP_IPV4
  nif->output = outputIp4;
#endif
  nif->mtu = static_cast<u16_t>(state->mtu);
#if LWIP_ND6_ALLOW_RA_UPDATES
  nif->mtu6 = static_cast<u16_t>(state->mtu);
#endif
  return ERR_OK;
}

}  // namespace

Interface::Interface(const std::string& address, unsigned, unsigned mtu, Sender send)
    : state_(std::make_unique<State>()) {
  start();
  state_->send = std::move(send);
  // Clamped so it fits lwIP's 16-bit MTU fields.
  state_->mtu = std::min(mtu, cdtunnel::kMaxMtu);
  ip6_addr_t own{};
  ip6addr_aton(address.c_str(), &own);
  CoreLock core;
  // tcpip_input as the input function queues each packet to lwIP's thread, which is why deliver()
  // works from any thread without the core lock.
  netif_add_noaddr(&state_->nif, state_.get(), initInterface, tcpip_input);
  netif_ip6_addr_set(&state_->nif, 0, &own);
  netif_ip6_addr_set_state(&state_->nif, 0, IP6_ADDR_PREFERRED);
  netif_set_up(&state_->nif);
  netif_set_link_up(&state_->nif);
#if LWIP_IPV6_SEND_ROUTER_SOLICIT
  state_->nif.rs_count = 0;  // no router to look for at the other end of a tunnel
#endif
  // Made the default so connections to the phone's address leave through this interface without
  // any route set up.
  netif_set_default(&state_->nif);
}

Interface::~Interface() {
  CoreLock core;
  netif_set_down(&state_->nif);
  netif_remove(&state_->nif);
}

void Interface::deliver(const uint8_t* data, std::size_t size) {
  // Drops empty input and anything longer than an IPv6 header can describe (40 + 65535).
  if (size == 0 || size > 0xffff + cdtunnel::kIpv6HeaderSize) return;
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(std::min<std::size_t>(size, 0xffff)), PBUF_RAM);
  if (!p) return;
  pbuf_take(p, data, p->tot_len);
  // On failure the packet was not taken by lwIP and is freed here.
  if (state_->nif.input(p, &state_->nif) != ERR_OK) pbuf_free(p);
}

namespace {
// The connection is aborted under the core lock, then, with only the Splice mutex held, marked
// dead and its host socket shut down; both threads see this and threadDone() closes the socket.
void closeConnections(const std::vector<std::shared_ptr<Splice>>& all) {
  for (const auto& s : all) {
    {
      CoreLock core;
      s->abortLocked();
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    s->dead = true;
    s->changed.notify_all();
    if (!s->hostClosed) ::shutdown(s->host, SHUT_RDWR);
  }
}
}  // namespace

void closeAllConnections() {
  std::vector<std::shared_ptr<Splice>> all;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    all.assign(registry.begin(), registry.end());
  }
  closeConnections(all);
}

void closeConnectionsOf(const std::string& address) {
  ip_addr_t own{};
  // An address that does not parse closes nothing.
  if (!ipaddr_aton(address.c_str(), &own)) return;
  std::vector<std::shared_ptr<Splice>> all;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    all.assign(registry.begin(), registry.end());
  }
  std::vector<std::shared_ptr<Splice>> ours;
  {
    CoreLock core;
    for (const auto& s : all)
      if (s->pcb && ip_addr_cmp(&s->pcb->local_ip, &own)) ours.push_back(s);
  }
  closeConnections(ours);
}

void connectOut(int hostSocket, const std::string& address, uint16_t port) {
  start();
  auto s = enlist(hostSocket);
  ip_addr_t target{};
  CoreLock core;
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V6);
  if (!pcb || !ipaddr_aton(address.c_str(), &target)) {
    if (pcb) tcp_abort(pcb);
    closeHost(s.get());
    forget(s.get());
    return;
  }
  sendAtOnce(pcb, hostSocket);
  s->pcb = pcb;
  tcp_arg(pcb, s.get());
  tcp_recv(pcb, onRecv);
  tcp_sent(pcb, onSent);
  // While connecting, failures go to onConnectError, since no threads run yet; the connected
  // callback switches to onError and starts them.
  tcp_err(pcb, onConnectError);
  if (tcp_connect(pcb, &target, port, [](void* arg, tcp_pcb* connected, err_t err) {
        // Up: from now on a failure is a running connection's.
        tcp_err(connected, onError);
        return onConnected(arg, connected, err);
      }) != ERR_OK) {
    tcp_arg(pcb, nullptr);
    tcp_abort(pcb);
    s->pcb = nullptr;
    closeHost(s.get());
    forget(s.get());
  }
}

bool listenIn(uint16_t port, std::function<int()> openHost) {
  start();
  CoreLock core;
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
  if (!pcb) return false;
  if (tcp_bind(pcb, IP_ANY_TYPE, port) != ERR_OK) {
    tcp_abort(pcb);
    return false;
  }
  // On success lwIP frees pcb and returns a new listening one; on failure pcb is still ours, hence
  // the abort.
  tcp_pcb* listening = tcp_listen_with_backlog(pcb, 16);
  if (!listening) {
    tcp_abort(pcb);
    return false;
  }
  tcp_arg(listening, new Listener{std::move(openHost)});  // lives as long as the process listens
  tcp_accept(listening, onAccept);
  return true;
}

// ---------------------------------------------------------------------------

PacketLink::PacketLink(SSL* ssl, int socket, std::size_t mtu)
    : ssl_(ssl), socket_(socket), mtu_(mtu), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PacketLink::~PacketLink() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Adds one to the eventfd counter to wake poll in run(); the fd is non-blocking, so this never
// waits.
void PacketLink::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void PacketLink::send(Packet&& packet) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The whole packet is dropped when the total would pass kMaxQueued; packets are appended as
    // bare bytes because each IPv6 header gives its own length.
    if (queued_.size() + packet.size() > kMaxQueued) return;
    queued_.insert(queued_.end(), packet.begin(), packet.end());
  }
  wake();
}

void PacketLink::stop() {
  // The flag is set before the wake so run() sees it when poll returns.
  stopping_ = true;
  wake();
}

namespace {
std::string tlsFault(const char* what) {
  const unsigned long e = ERR_get_error();
  // OpenSSL's error queue comes first; without an entry, errno (when set) gives the reason.
  if (e == 0) return std::string(what) + (errno ? std::string(": ") + std::strerror(errno) : std::string());
  char text[256] = {};
  ERR_error_string_n(e, text, sizeof text);
  return std::string(what) + ": " + text;
}
}  // namespace

bool streamEnded(SSL* ssl, int result) {
  const int e = SSL_get_error(ssl, result);
  // A phone that goes (a cable pulled) sends no TLS goodbye: the stream just ends.
  if (e == SSL_ERROR_ZERO_RETURN ||
      (e == SSL_ERROR_SYSCALL && (errno == 0 || errno == EPIPE || errno == ECONNRESET)) ||
      (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    ERR_clear_error();
    return true;
  }
  return false;
}

std::string PacketLink::run(const std::function<void(const uint8_t*, std::size_t)>& onPacket) {
  ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
  // Partial writes let a large buffer go out piecewise, and the moving-buffer mode allows retrying
  // after out was reallocated by an append.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  std::size_t outAt = 0;
  std::vector<uint8_t> buffer(65536);
  constexpr int kWriteChunk = 16384;
  for (;;) {
    if (stopping_) return {};
    bool wantWrite = false;
    for (;;) {
      errno = 0;
      const int n = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
      if (n > 0) {
        in.insert(in.end(), buffer.begin(), buffer.begin() + n);
        std::size_t at = 0;
        // Example: 1320 bytes buffered whose first header says 1280 delivers that packet; the
        // remaining 40 bytes announce 1000, so it waits for more.
        while (in.size() - at >= cdtunnel::kIpv6HeaderSize) {
          const std::size_t length = cdtunnel::packetLength(&in[at]);
          if (length == 0) return "the phone sent something that is not an IPv6 packet";
          if (length > mtu_) {
            return "the phone sent a packet of " + std::to_string(length) +
                   " bytes, more than the tunnel's MTU of " + std::to_string(mtu_);
          }
          if (in.size() - at < length) break;
          onPacket(&in[at], length);
          at += length;
        }
        // Only the delivered prefix is dropped; a partial packet stays for the next read.
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
        continue;
      }
      const int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ) break;
      // A read can need the socket writable, so poll must also watch POLLOUT.
      if (e == SSL_ERROR_WANT_WRITE) {
        wantWrite = true;
        break;
      }
      if (e == SSL_ERROR_ZERO_RETURN) return "the phone ended the tunnel";
      if (streamEnded(ssl_, n)) return "the connection to the phone ended";
      return tlsFault("reading from the phone failed");
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queued_.empty()) {
        // When out is fully sent the queue is swapped in without copying; otherwise it is appended
        // behind the unsent rest.
        if (outAt == out.size()) {
          out.swap(queued_);
          outAt = 0;
        } else {
          out.insert(out.end(), queued_.begin(), queued_.end());
        }
        queued_.clear();
      }
    }
    while (outAt < out.size()) {
      const int size = static_cast<int>(std::min<std::size_t>(out.size() - outAt, kWriteChunk));
      const int n = SSL_write(ssl_, out.data() + outAt, size);
      if (n > 0) {
        outAt += static_cast<std::size_t>(n);
        continue;
      }
      const int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_WRITE) {
        wantWrite = true;
        break;
      }
      if (e == SSL_ERROR_WANT_READ) break;
      return tlsFault("writing to the phone failed");
    }
    if (outAt == out.size()) {
      out.clear();
      outAt = 0;
    }
    // Bytes already decrypted inside OpenSSL do not make the socket readable, so poll would miss
    // them.
    if (SSL_pending(ssl_) > 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Packets queued during the write are sent at once unless the socket is blocked.
      if (!queued_.empty() && !wantWrite) continue;
    }
    pollfd fds[2] = {{socket_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                     {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return tlsFault("waiting for the phone failed");
    // Draining the counter lets the next poll block until a new wake.
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
  }
}

}  // namespace ipstack
