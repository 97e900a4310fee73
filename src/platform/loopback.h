// A one-shot TCP listener on the loopback address (Windows Sockets on Windows, started once per
// process): the sign-in's browser redirect arrives on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"

namespace quib::platform {

// One accepted connection; closed when destroyed.
class LoopbackConnection {
 public:
  virtual ~LoopbackConnection() = default;
  // SO_RCVTIMEO: each read waits at most this long.
  virtual OsResult<void> set_receive_timeout(std::chrono::milliseconds timeout) = 0;
  // Reads what has arrived, at most out.size() bytes, waiting for some; 0 at the end of the
  // stream. Fails with the system's error, WSAETIMEDOUT (10060) when the timeout passed.
  virtual OsResult<std::size_t> read(std::span<char> out) = 0;
  // Writes all of `data`.
  virtual OsResult<void> write(std::string_view data) = 0;
  virtual void close() = 0;
};

// A listening socket bound to 127.0.0.1; closed when destroyed.
class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;
  // The port the system chose.
  virtual std::uint16_t port() const = 0;
  // Waits at most `limit` (never more than 200 ms) for a connection to accept; whether one is
  // waiting.
  virtual OsResult<bool> wait_ready(std::chrono::milliseconds limit) = 0;
  // Accepts a waiting connection; fails with WSAEWOULDBLOCK (10035) when none is waiting.
  virtual OsResult<std::unique_ptr<LoopbackConnection>> accept() = 0;
  virtual void close() = 0;
};

inline constexpr std::uint32_t kWouldBlock = 10035;
inline constexpr std::uint32_t kSocketTimedOut = 10060;
// The longest single readiness wait.
inline constexpr std::chrono::milliseconds kMaxReadyWait{200};

class Loopback {
 public:
  virtual ~Loopback() = default;
  // Binds a listening socket to 127.0.0.1 with port 0 (the system chooses a free one).
  virtual OsResult<std::unique_ptr<LoopbackListener>> listen() = 0;
};

}  // namespace quib::platform
