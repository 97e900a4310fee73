// The loopback listener of the emulated PC: real sockets of the host on 127.0.0.1, behind the
// fault switches "socket", "bind", "listen", "accept", "recv" and "send"; the host's errors
// are given as the Windows Sockets errors they stand for.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/emulated/emulated_state.h"
#include "platform/emulated/win_errors.h"
#include "platform/loopback.h"

namespace quib::platform::emulated {

namespace {

// Callers pass errno straight after the failed call, before another call can overwrite it. Errors
// without a case of their own go through the general errno mapping.
OsError socket_error(int err) {
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, as on Linux, a second label would be a duplicate case
    // and not compile.
    case EWOULDBLOCK:
#endif
      return win_error(kWouldBlock);
    case EADDRINUSE:
      return win_error(10048);
    case ECONNABORTED:
      return win_error(10053);
    case ECONNRESET:
    // Sending to a peer that is gone gives EPIPE on the host; it is reported as a reset
    // connection, 10054.
    case EPIPE:
      return win_error(10054);
    case ETIMEDOUT:
      return win_error(kSocketTimedOut);
    default:
      return errno_error(err);
  }
}

// Owns its descriptor, so it can outlive the listener that accepted it, but not the State it
// refers to.
class Connection final : public LoopbackConnection {
 public:
  Connection(State& state, int fd) : state_(state), fd_(fd) {}
  ~Connection() override { close(); }

  OsResult<void> set_receive_timeout(std::chrono::milliseconds timeout) override {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder keeps tv_usec below one million: 1500 ms gives 1 s and 500000 us. A timeout of
    // zero means no timeout to the host, so reads then wait indefinitely.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      return fail(socket_error(errno));
    }
    return {};
  }

  OsResult<std::size_t> read(std::span<char> out) override {
    TRY(check_fault(state_, "recv"));
    for (;;) {
      ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
      // Zero is a success: the peer has finished sending, or the buffer was empty.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      // A receive timeout shows on the host as EAGAIN.
      if (errno == EAGAIN) return fail(win_error(kSocketTimedOut));
      return fail(socket_error(errno));
    }
  }

  OsResult<void> write(std::string_view data) override {
    TRY(check_fault(state_, "send"));
    // The host may take only part of the data: if 4 of 10 bytes go out, the next round sends the
    // other 6. A failure can therefore come after some bytes were already sent.
    while (!data.empty()) {
      // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which by default ends the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(socket_error(errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void close() override {
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
      // Makes a second close, such as the destructor's, do nothing; the host may have given the
      // old number to another file by then.
      fd_ = -1;
    }
  }

 private:
  State& state_;
  int fd_;
};

class Listener final : public LoopbackListener {
 public:
  Listener(State& state, int fd, std::uint16_t port) : state_(state), fd_(fd), port_(port) {}
  ~Listener() override { close(); }

  std::uint16_t port() const override { return port_; }

  OsResult<bool> wait_ready(std::chrono::milliseconds limit) override {
    pollfd entry{fd_, POLLIN, 0};
    // A negative limit would make poll wait forever, so it becomes 0, an immediate look.
    const auto wait = std::clamp(limit, std::chrono::milliseconds(0), kMaxReadyWait);
    for (;;) {
      int n = ::poll(&entry, 1, static_cast<int>(wait.count()));
      if (n >= 0) return n > 0;
      if (errno != EINTR) return fail(socket_error(errno));
    }
  }

  OsResult<std::unique_ptr<LoopbackConnection>> accept() override {
    TRY(check_fault(state_, "accept"));
    for (;;) {
      // The listener's non-blocking mode is not inherited on Linux, so reads on the connection
      // block until data, end of stream or the receive timeout.
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return std::unique_ptr<LoopbackConnection>(std::make_unique<Connection>(state_, fd));
      if (errno == EINTR) continue;
      return fail(socket_error(errno));
    }
  }

  void close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  State& state_;
  int fd_;
  std::uint16_t port_;
};

class EmulatedLoopback final : public Loopback {
 public:
  explicit EmulatedLoopback(State& state) : state_(state) {}

  OsResult<std::unique_ptr<LoopbackListener>> listen() override {
    TRY(check_fault(state_, "socket"));
    // Non-blocking, so that an accept never waits beyond the readiness it was told of.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(socket_error(errno));
    // Until a Listener takes the descriptor, each failure must close it here. The error is built
    // from errno before this runs, so the close cannot change it.
    auto close_with = [fd](OsError error) {
      ::close(fd);
      return fail(std::move(error));
    };
    if (auto injected = state_.faults.check("bind")) return close_with(*injected);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the host pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return close_with(socket_error(errno));
    }
    if (auto injected = state_.faults.check("listen")) return close_with(*injected);
    if (::listen(fd, SOMAXCONN) != 0) return close_with(socket_error(errno));
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return close_with(socket_error(errno));
    }
    return std::unique_ptr<LoopbackListener>(
        std::make_unique<Listener>(state_, fd, ntohs(address.sin_port)));
  }

 private:
  State& state_;
};

}  // namespace

std::unique_ptr<Loopback> make_loopback(State& state) {
  return std::make_unique<EmulatedLoopback>(state);
}

}  // namespace quib::platform::emulated
