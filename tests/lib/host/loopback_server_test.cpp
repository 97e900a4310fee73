// The loopback server under slow, idle, streaming and oversized clients, in this process with
// short limits. Every client is bounded in count, and every wait in time.
#include "lib/host/web/loopback_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/loopback_client.h"

namespace quib::host::web {
namespace {

using namespace std::chrono_literals;
using test::RawClient;
using test::read_answer;

constexpr auto kPatience = 5s;

ServerLimits test_limits() {
  ServerLimits limits;
  limits.max_head_bytes = 1024;
  limits.max_body_bytes = 1000;
  limits.idle_timeout = 300ms;
  limits.request_deadline = 600ms;
  limits.write_deadline = 2s;
  limits.max_requests_per_connection = 3;
  limits.max_connections = 8;
  limits.max_streams = 2;
  limits.stream_keep_alive = 200ms;
  return limits;
}

// An answer far larger than a socket's send buffer, each byte telling its place.
std::string large_body() {
  std::string body(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i / 7) % 26);
  return body;
}

// A server on its own thread. "/echo" answers the body at once, "/later" answers when the
// test says so (from the test's thread), "/events" streams, "/large" answers large_body().
class Served {
 public:
  explicit Served(ServerLimits limits = test_limits())
      : server_([this](Request&& request, const Exchange& exchange) {
          handle(std::move(request), exchange);
        },
                limits) {
    port_ = server_.bind(0).value_or(0);
    thread_ = std::jthread([this] { server_.run(); });
  }
  ~Served() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  LoopbackServer& server() { return server_; }

  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return later_.size();
  }
  // Answers every "/later" request, from this thread.
  void answer_all() {
    std::vector<Exchange> later;
    {
      std::lock_guard lock(mutex_);
      later.swap(later_);
    }
    for (const auto& exchange : later) {
      Response response;
      response.body = "later";
      exchange.respond(std::move(response));
    }
  }

 private:
  void handle(Request&& request, const Exchange& exchange) {
    if (request.path == "/later") {
      std::lock_guard lock(mutex_);
      later_.push_back(exchange);
      return;
    }
    if (request.path == "/events") {
      Response head;
      head.content_type = "text/event-stream";
      exchange.start_stream(std::move(head));
      return;
    }
    Response response;
    if (request.path == "/large") {
      response.body = large_body();
    } else {
      response.body = request.path == "/echo" ? request.body : "other";
    }
    exchange.respond(std::move(response));
  }

  LoopbackServer server_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<Exchange> later_;
  std::jthread thread_;
};

// One request on a new connection; its status, or 0 when no answer came.
int status_of(int port, const std::string& request) {
  RawClient client(port);
  if (!client.send(request)) return 0;
  auto answer = read_answer(client, kPatience);
  return answer ? answer->status : 0;
}

std::string echo(int port, std::string_view body) {
  return test::http_request("POST", "/echo", port, {}, body);
}

// Waits until `done` holds, for at most kPatience.
template <class Fn>
bool eventually(Fn done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// `count` connections, each waiting for the answer to a "/later" request.
std::vector<RawClient> waiting_for_later(Served& served, std::size_t count) {
  std::vector<RawClient> waiting;
  for (std::size_t i = 0; i < count; ++i) {
    waiting.emplace_back(served.port());
    EXPECT_TRUE(waiting.back().send(test::http_request("GET", "/later", served.port())));
    EXPECT_TRUE(eventually([&] { return served.waiting() == waiting.size(); }));
  }
  return waiting;
}

// Answers the "/later" requests and checks that each connection gets its answer.
void expect_answered_later(Served& served, std::vector<RawClient>& waiting) {
  served.answer_all();
  for (auto& w : waiting) {
    auto answer = read_answer(w, kPatience);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "later");
  }
}

TEST(LoopbackServer, SlowAndIdleClientsDelayNobodyAndAreDropped) {
  Served served;
  std::vector<RawClient> slow, idle;
  for (int i = 0; i < 4; ++i) {
    slow.emplace_back(served.port());
    ASSERT_TRUE(slow.back().send("POST /echo HTTP/1.1\r\n"));
  }
  for (int i = 0; i < 2; ++i) idle.emplace_back(served.port());
  // Answers keep coming while the slow clients trickle a header line every 50 ms.
  for (int i = 0; i < 10; ++i) {
    for (auto& s : slow) s.send("X-Slow: 1\r\n");
    EXPECT_EQ(status_of(served.port(), echo(served.port(), "x")), 200) << i;
    std::this_thread::sleep_for(50ms);
  }
  // Past their deadlines (600 ms for a request, 300 ms idle), all of them are closed.
  for (auto& s : slow) {
    s.send("X-Slow: 1\r\n");
    EXPECT_TRUE(s.closed_within(kPatience));
  }
  for (auto& i : idle) EXPECT_TRUE(i.closed_within(kPatience));
}

// An answer that comes after the idle time has passed: the connection's wait then stands for
// the write's far deadline, and the idle deadline that follows the answer, much nearer, must
// still close the connection in its time.
TEST(LoopbackServer, TheIdleDeadlineAfterALateAnswerClosesTheConnection) {
  ServerLimits limits = test_limits();
  limits.request_deadline = 60s;
  limits.write_deadline = 60s;
  Served served(limits);
  RawClient client(served.port());
  ASSERT_TRUE(client.send(test::http_request("GET", "/later", served.port())));
  ASSERT_TRUE(eventually([&] { return served.waiting() == 1; }));
  std::this_thread::sleep_for(400ms);  // past the 300 ms idle time while the answer is awaited
  served.answer_all();
  auto answer = read_answer(client, kPatience);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "later");
  EXPECT_TRUE(client.closed_within(kPatience));
}

TEST(LoopbackServer, PastTheConnectionBoundTheOldestIdleConnectionGoes) {
  ServerLimits limits = test_limits();
  limits.idle_timeout = 60s;
  limits.request_deadline = 60s;
  Served served(limits);
  std::vector<RawClient> idle;
  for (int i = 0; i < 8; ++i) idle.emplace_back(served.port());
  // Eight open: the request's connection makes nine, so the oldest idle one is closed.
  EXPECT_EQ(status_of(served.port(), echo(served.port(), "x")), 200);
  EXPECT_TRUE(idle[0].closed_within(kPatience));
  EXPECT_FALSE(idle[7].closed_within(100ms));
}

TEST(LoopbackServer, WhenEveryConnectionAwaitsItsAnswerANewOneIsRefused) {
  Served served;
  std::vector<RawClient> waiting = waiting_for_later(served, 8);
  // Closed unanswered, at once rather than after the idle time.
  RawClient refused(served.port());
  refused.send(echo(served.port(), "x"));
  EXPECT_TRUE(refused.closed_within(kPatience));
  EXPECT_EQ(refused.received(), "");
  expect_answered_later(served, waiting);
}

TEST(LoopbackServer, ACommandWaitingForItsAnswerHoldsNoOneElse) {
  Served served;
  std::vector<RawClient> waiting = waiting_for_later(served, 4);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(status_of(served.port(), echo(served.port(), "x")), 200);
  // No deadline applies while the answer is awaited (600 ms for reading a request).
  std::this_thread::sleep_for(700ms);
  expect_answered_later(served, waiting);
}

TEST(LoopbackServer, StreamsAreBoundedAndGetEveryBlock) {
  Served served;
  auto broadcast = served.server().broadcaster();
  std::vector<RawClient> streams;
  for (int i = 0; i < 2; ++i) {
    streams.emplace_back(served.port());
    ASSERT_TRUE(streams.back().send(test::http_request("GET", "/events", served.port())));
    ASSERT_TRUE(streams.back().read_until("Transfer-Encoding: chunked\r\n\r\n", kPatience));
  }
  broadcast("event: x\ndata: 1\n\n");
  for (auto& s : streams) EXPECT_TRUE(s.read_until("12\r\nevent: x\ndata: 1\n\n\r\n", kPatience));
  // Requests are answered while the streams are open; a quiet stream gets a comment.
  EXPECT_EQ(status_of(served.port(), echo(served.port(), "x")), 200);
  EXPECT_TRUE(streams[0].read_until(": keep-alive\n\n", kPatience));
  // A third stream ends the oldest one.
  RawClient third(served.port());
  ASSERT_TRUE(third.send(test::http_request("GET", "/events", served.port())));
  ASSERT_TRUE(third.read_until("\r\n\r\n", kPatience));
  EXPECT_TRUE(streams[0].closed_within(kPatience));
  EXPECT_FALSE(streams[1].closed_within(100ms));
}

TEST(LoopbackServer, RequestsPastTheLimitsAreRefusedWithoutReadingThem) {
  Served served;
  int port = served.port();
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {echo(port, std::string(1000, 'b')), 200},
      // Only the head is sent: the refusal comes before any of the body.
      {"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\n\r\n", 413},
      {"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 268435456\r\n\r\nsome", 413},
      {"POST /echo HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n", 413},
      {"GET /echo HTTP/1.1\r\nX-Big: " + std::string(2000, 'h') + "\r\n\r\n", 431},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400},
      {"GARBAGE\r\n\r\n", 400},
      {"GET /echo HTTP/2\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    RawClient client(port);
    ASSERT_TRUE(client.send(c.request));
    auto answer = read_answer(client, kPatience);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status != 200) {
      EXPECT_TRUE(client.closed_within(kPatience));
    }
  }
}

TEST(LoopbackServer, KeepAliveIsBoundedAndPipelinedRequestsAreAnsweredInOrder) {
  Served served;
  RawClient client(served.port());
  ASSERT_TRUE(client.send(echo(served.port(), "a") + echo(served.port(), "b")));
  auto a = read_answer(client, kPatience);
  auto b = read_answer(client, kPatience);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "a");
  EXPECT_EQ(b->body, "b");
  EXPECT_EQ(a->head.find("Connection: close"), std::string::npos);
  ASSERT_TRUE(client.send(echo(served.port(), "c")));
  auto c = read_answer(client, kPatience);
  ASSERT_TRUE(c);
  EXPECT_NE(c->head.find("Connection: close"), std::string::npos);  // the third of three
  EXPECT_TRUE(client.closed_within(kPatience));
}

TEST(LoopbackServer, AnAnswerLongerThanTheSocketTakesAtOnceArrivesWhole) {
  Served served;
  RawClient client(served.port());
  ASSERT_TRUE(client.send(test::http_request("GET", "/large", served.port()) +
                          echo(served.port(), "next")));
  // The client reads nothing for a moment, so the server writes what the socket takes and
  // the rest later.
  std::this_thread::sleep_for(100ms);
  auto large = read_answer(client, kPatience);
  auto next = read_answer(client, kPatience);
  ASSERT_TRUE(large && next);
  EXPECT_TRUE(large->body == large_body());
  EXPECT_EQ(next->body, "next");
}

// The server's end of the connection whose client end has local port `client_port`.
std::optional<int> accepted_socket(int server_port, int client_port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::optional<int> found;
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    sockaddr_in self{}, peer{};
    socklen_t self_len = sizeof self, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        self.sin_family != AF_INET) {
      continue;
    }
    if (ntohs(self.sin_port) == server_port && ntohs(peer.sin_port) == client_port) found = fd;
  }
  ::closedir(dir);
  return found;
}

TEST(LoopbackServer, AnswersLeaveWithoutWaitingForAcknowledgements) {
  Served served;
  RawClient client(served.port());
  ASSERT_TRUE(client.send(echo(served.port(), "x")));
  ASSERT_TRUE(read_answer(client, kPatience));
  auto fd = accepted_socket(served.port(), client.local_port());
  ASSERT_TRUE(fd);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(::getsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
}

}  // namespace
}  // namespace quib::host::web
