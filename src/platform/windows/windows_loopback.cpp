// The loopback listener over Windows Sockets (version 2.2, started once per process): a
// non-blocking listening socket on 127.0.0.1 with a port the system chooses, readiness through
// select(), and accepted connections that block on their reads up to SO_RCVTIMEO.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/loopback.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

OsError socket_error() { return win_error(static_cast<std::uint32_t>(WSAGetLastError())); }

// FIONBIO: whether calls on the socket wait (0) or fail with WSAEWOULDBLOCK (1). The macro is
// an unsigned value that ioctlsocket takes as a long.
bool set_non_blocking(SOCKET socket, bool non_blocking) {
  u_long value = non_blocking ? 1 : 0;
  return ioctlsocket(socket, static_cast<long>(FIONBIO), &value) == 0;
}

// WSAStartup once for the whole process; its failure is kept and given to every later caller.
OsResult<void> start_sockets() {
  static std::once_flag once;
  static int started = 0;
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (started != 0) return fail(win_error(static_cast<std::uint32_t>(started)));
  return {};
}

class Connection final : public LoopbackConnection {
 public:
  explicit Connection(SOCKET socket) : socket_(socket) {}
  ~Connection() override { close(); }

  OsResult<void> set_receive_timeout(std::chrono::milliseconds timeout) override {
    // 0 would mean "wait for ever"; the shortest real wait is one millisecond.
    const DWORD value = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 1, MAXDWORD));
    if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                   sizeof value) != 0) {
      return fail(socket_error());
    }
    return {};
  }

  OsResult<std::size_t> read(std::span<char> out) override {
    const int size = static_cast<int>(std::min<std::size_t>(out.size(), 1 << 30));
    const int n = recv(socket_, out.data(), size, 0);
    if (n == SOCKET_ERROR) return fail(socket_error());
    return static_cast<std::size_t>(n);
  }

  OsResult<void> write(std::string_view data) override {
    while (!data.empty()) {
      const int size = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
      const int n = send(socket_, data.data(), size, 0);
      if (n == SOCKET_ERROR) return fail(socket_error());
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void close() override {
    if (socket_ != INVALID_SOCKET) {
      shutdown(socket_, SD_BOTH);
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }

 private:
  SOCKET socket_;
};

class Listener final : public LoopbackListener {
 public:
  Listener(SOCKET socket, std::uint16_t port) : socket_(socket), port_(port) {}
  ~Listener() override { close(); }

  std::uint16_t port() const override { return port_; }

  OsResult<bool> wait_ready(std::chrono::milliseconds limit) override {
    const auto wait = std::clamp(limit, std::chrono::milliseconds(0), kMaxReadyWait);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval tv{};
    tv.tv_sec = static_cast<long>(wait.count() / 1000);
    tv.tv_usec = static_cast<long>((wait.count() % 1000) * 1000);
    const int n = select(0, &readable, nullptr, nullptr, &tv);
    if (n == SOCKET_ERROR) return fail(socket_error());
    return n > 0;
  }

  OsResult<std::unique_ptr<LoopbackConnection>> accept() override {
    SOCKET accepted = ::accept(socket_, nullptr, nullptr);
    if (accepted == INVALID_SOCKET) return fail(socket_error());
    auto connection = std::make_unique<Connection>(accepted);
    // An accepted socket inherits the listener's non-blocking mode; its reads must wait for
    // the peer (up to the receive timeout) instead of failing at once.
    if (!set_non_blocking(accepted, false)) return fail(socket_error());
    return std::unique_ptr<LoopbackConnection>(std::move(connection));
  }

  void close() override {
    if (socket_ != INVALID_SOCKET) {
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }

 private:
  SOCKET socket_;
  std::uint16_t port_;
};

class WindowsLoopback final : public Loopback {
 public:
  OsResult<std::unique_ptr<LoopbackListener>> listen() override {
    TRY(start_sockets());
    // Not inherited by the programs this process starts (the browser among them).
    SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return fail(socket_error());
    auto close_failing = [socket] {
      OsError error = socket_error();
      closesocket(socket);
      return fail(std::move(error));
    };
    // No other program may bind the same address and port and take the redirect.
    BOOL exclusive = TRUE;
    if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
      return close_failing();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return close_failing();
    }
    if (::listen(socket, SOMAXCONN) != 0) return close_failing();
    int size = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return close_failing();
    }
    // Non-blocking, so that an accept never waits beyond the readiness it was told of.
    if (!set_non_blocking(socket, true)) return close_failing();
    return std::unique_ptr<LoopbackListener>(
        std::make_unique<Listener>(socket, ntohs(address.sin_port)));
  }
};

}  // namespace

std::unique_ptr<Loopback> make_loopback() { return std::make_unique<WindowsLoopback>(); }

}  // namespace quib::platform::windows
