// The HTTPS client of the platform, through quib::os() only, against the local TLS test server:
// the status and the body's pieces as they come, the ways a body ends (complete, stopped, cut,
// late, oversized), the addresses and certificates it refuses, and what it sends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fake_https.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using namespace std::chrono_literals;
using platform::BodyEnd;
using platform::HttpsLimits;
using platform::HttpsRequest;
namespace winhttp = platform::winhttp;

struct Received {
  std::vector<int> statuses;
  std::vector<std::string> pieces;
  std::string body() const {
    std::string all;
    for (const auto& piece : pieces) all += piece;
    return all;
  }
};

OsResult<platform::HttpsReply> post(const std::string& url, Received& got,
                                    HttpsLimits limits = {},
                                    std::vector<platform::HttpsHeader> headers = {},
                                    bool stop_after_first = false) {
  HttpsRequest request{url, std::move(headers), "{\"a\":1}", limits};
  return os().https().send(
      request,
      [&](int status) {
        got.statuses.push_back(status);
        return true;
      },
      [&](std::string_view piece) {
        got.pieces.emplace_back(piece);
        return !stop_after_first;
      });
}

class HttpsConformance : public testing::Test {
 protected:
  HttpsConformance() { fake_.trust_in(pc_.dir()); }
  std::string url() const { return fake_.base_url() + "/v1/chat/completions"; }
  test::TestPc pc_;
  test::FakeHttps fake_;
};

TEST_F(HttpsConformance, HowABodyEnds) {
  HttpsLimits short_limits;
  // Short enough for the stall and the trickle, long enough for a loaded machine's handshake.
  short_limits.idle = 1s;
  short_limits.total = 2500ms;
  short_limits.max_body_bytes = 1000;
  test::FakeReply cut = test::stream_reply({"uno\n"});
  cut.end = test::FakeEnd::Close;
  test::FakeReply stall = test::stream_reply({"uno\n"});
  stall.steps.push_back({"dos\n", 3s});
  test::FakeReply trickle = test::stream_reply({"uno\n"});
  trickle.end = test::FakeEnd::Trickle;
  trickle.trickle_every = 50ms;
  test::FakeReply redirect = test::status_reply(302);
  redirect.headers.emplace_back("Location", fake_.base_url() + "/otra");
  struct Case {
    const char* name;
    test::FakeReply reply;
    int status;
    BodyEnd end;
    std::string body;
    bool stop = false;
  };
  std::vector<Case> cases = {
      {"complete", test::stream_reply({"uno\n", "dos\n"}), 200, BodyEnd::Complete, "uno\ndos\n"},
      {"an error status is a status", test::status_reply(503), 503, BodyEnd::Complete,
       "respuesta de prueba 503"},
      {"a redirect is not followed", redirect, 302, BodyEnd::Complete, "respuesta de prueba 302"},
      {"stopped by the reader", test::stream_reply({"uno\n", "dos\n"}), 200, BodyEnd::Stopped,
       "uno\n", true},
      {"closed early", cut, 200, BodyEnd::Cut, "uno\n"},
      {"a stall", stall, 200, BodyEnd::Late, "uno\n"},
      {"an endless trickle", trickle, 200, BodyEnd::Late, "uno\n"},
      {"oversized", test::stream_reply({std::string(600, 'a'), std::string(600, 'b')}), 200,
       BodyEnd::Oversized, std::string(600, 'a')},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.clear_requests();
    fake_.script(c.reply);
    Received got;
    auto reply = post(url(), got, short_limits, {}, c.stop);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->end, c.end);
    EXPECT_EQ(got.statuses, std::vector<int>{c.status});
    std::string body = got.body();
    // The trickle's blanks come after its line for as long as the limit lets them.
    if (c.reply.end == test::FakeEnd::Trickle) body.erase(body.find_last_not_of(' ') + 1);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(fake_.requests().size(), 1u);
  }
}

TEST_F(HttpsConformance, SendsThePostWithItsHeadersAndNothingElse) {
  fake_.script(test::stream_reply({"ok"}));
  Received got;
  auto reply = post(url(), got, {}, {{"Content-Type", "application/json"}, {"X-Marca", "valor"}});
  ASSERT_TRUE(reply) << reply.error().text();
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("x-marca"), "valor");
  EXPECT_EQ(requests[0].header("cookie"), std::nullopt);
  EXPECT_EQ(requests[0].header("expect"), std::nullopt);
}

// A port with a listener that never answers the TLS handshake.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A port nobody listens on.
int closed_port() {
  SilentListener listener;
  return listener.port();
}

TEST_F(HttpsConformance, FailuresBeforeAStatus) {
  test::FakeHttps untrusted;
  SilentListener silent;
  // Only the silent listener needs a short limit; the others fail on their own.
  HttpsLimits quick;
  quick.connect = 300ms;
  quick.idle = 300ms;
  struct Case {
    std::string url;
    std::uint32_t code;
    HttpsLimits limits{};
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(fake_.port()) + "/v1", winhttp::kUnrecognizedScheme},
      {"no es una dirección", winhttp::kInvalidUrl},
      {untrusted.base_url() + "/v1", winhttp::kSecureFailure},
      {"https://127.0.0.1:" + std::to_string(closed_port()) + "/v1", winhttp::kCannotConnect},
      {"https://127.0.0.1:" + std::to_string(silent.port()) + "/v1", winhttp::kTimeout, quick},
      // The test binary reaches no host but 127.0.0.1.
      {"https://ejemplo.invalid/v1", winhttp::kCannotConnect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Received got;
    auto reply = post(c.url, got, c.limits);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, c.code) << reply.error().text();
    EXPECT_TRUE(got.statuses.empty());
  }
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_TRUE(untrusted.requests().empty());

  Received got;
  auto refused = post(url(), got, {}, {{"X-Marca", "a\r\nCookie: b"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, win::kInvalidParameter);
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace quib
