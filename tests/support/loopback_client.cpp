// The raw loopback client over POSIX sockets.
#include "support/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quib::test {

namespace {
using Clock = std::chrono::steady_clock;

int millis_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A negative timeout would make poll wait without limit, so a passed deadline becomes 0.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}
}  // namespace

RawClient::RawClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    // connected() and the destructor both take a negative fd_ to mean that there is no socket.
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

RawClient::RawClient(RawClient&& other) noexcept
    : fd_(other.fd_), in_(std::move(other.in_)), eof_(other.eof_) {
  // Leaves the moved-from client without a socket, so that its destructor does not close the one
  // taken over.
  other.fd_ = -1;
}

int RawClient::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the test binary. The call may take only part of the bytes; the loop sends the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawClient::read_some(std::chrono::milliseconds timeout) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  char chunk[64 * 1024];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  // An orderly close (0) and a receive error both count as the end of the connection.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  in_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool RawClient::read_until(std::string_view marker, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The whole buffer is searched each time, so a marker split between two chunks is found, and one
  // already received needs no wait.
  while (in_.find(marker) == std::string::npos) {
    if (eof_ || Clock::now() >= deadline) return false;
    read_some(std::chrono::milliseconds(millis_left(deadline)));
  }
  return true;
}

bool RawClient::read_at_least(std::size_t size, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (in_.size() < size) {
    if (eof_ || Clock::now() >= deadline) return false;
    read_some(std::chrono::milliseconds(millis_left(deadline)));
  }
  return true;
}

std::string RawClient::take(std::size_t n) {
  std::string out = in_.substr(0, n);
  in_.erase(0, n);
  return out;
}

bool RawClient::closed_within(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!eof_) {
    if (Clock::now() >= deadline) return false;
    // Bytes that arrive while waiting for the close are kept in in_.
    read_some(std::chrono::milliseconds(millis_left(deadline)));
  }
  return true;
}

std::optional<HttpAnswer> read_answer(RawClient& client, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  if (!client.read_until("\r\n\r\n", timeout)) return std::nullopt;
  std::size_t head_end = client.received().find("\r\n\r\n");
  HttpAnswer answer;
  answer.head = client.received().substr(0, head_end);
  // "HTTP/1.1 " is 9 characters and the status code 3 more, hence at least 12.
  if (!answer.head.starts_with("HTTP/1.1 ") || answer.head.size() < 12) return std::nullopt;
  answer.status = std::atoi(answer.head.c_str() + 9);
  std::size_t length = 0;
  if (auto at = answer.head.find("Content-Length: "); at != std::string::npos) {
    length = std::strtoul(answer.head.c_str() + at + 16, nullptr, 10);
  }
  // With head_end = 40 and a length of 5, the response takes 40 + 4 + 5 = 49 bytes and its body
  // starts at 44. Without a Content-Length the body is empty.
  std::size_t whole = head_end + 4 + length;
  if (!client.read_at_least(whole, std::chrono::milliseconds(millis_left(deadline)))) {
    return std::nullopt;
  }
  // Only a whole response is removed; bytes after it stay in the buffer for the next call.
  answer.body = client.take(whole).substr(head_end + 4);
  return answer;
}

std::string http_request(std::string_view method, std::string_view path, int port,
                         std::string_view extra_headers, std::string_view body) {
  std::string out = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\n";
  if (!extra_headers.empty()) {
    // Several extra headers need "\r\n" between them; only the last line end is added here.
    out += extra_headers;
    out += "\r\n";
  }
  // A POST with an empty body still states a length of 0.
  if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace quib::test
