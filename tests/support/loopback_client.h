// A raw TCP client of 127.0.0.1 for the tests of the loopback host: it can send a request in
// pieces, stall, or never read, as hostile or slow clients do. Every wait is bounded.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quib::test {

class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(RawClient&& other) noexcept;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  RawClient& operator=(RawClient&&) = delete;

  bool connected() const { return fd_ >= 0; }
  // The local port of this end.
  int local_port() const;
  // Sends all of `bytes`; false when the connection is gone.
  bool send(std::string_view bytes);
  // Reads until `marker` is among the bytes received, the peer closes, or `timeout` passes.
  // Whether the marker arrived.
  bool read_until(std::string_view marker, std::chrono::milliseconds timeout);
  // Reads until at least `size` bytes were received, the peer closes, or `timeout` passes.
  bool read_at_least(std::size_t size, std::chrono::milliseconds timeout);
  // Removes and returns the first `n` bytes received.
  std::string take(std::size_t n);
  // Reads until the peer closes the connection or `timeout` passes; whether it closed.
  bool closed_within(std::chrono::milliseconds timeout);
  // Everything received so far.
  const std::string& received() const { return in_; }
  void clear_received() { in_.clear(); }

 private:
  // One read of what is there within `timeout`: false when nothing came.
  bool read_some(std::chrono::milliseconds timeout);

  int fd_ = -1;
  std::string in_;
  bool eof_ = false;
};

// A response read from a RawClient: the status, the head (status line and headers) and the
// body, framed by Content-Length.
struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// Reads one response (and removes it from what was received); nothing when it does not arrive
// whole within `timeout`.
std::optional<HttpAnswer> read_answer(RawClient& client, std::chrono::milliseconds timeout);

// A request with the given head lines (each without its line end) and body; Content-Length is
// added when there is a body.
std::string http_request(std::string_view method, std::string_view path, int port,
                         std::string_view extra_headers = {}, std::string_view body = {});

}  // namespace quib::test
