// The loopback listener of the platform, through quib::os() only, on the test machine of each
// backend, with a plain TCP client of the test's own: no connection waiting (not ready, accept
// refused with WSAEWOULDBLOCK), a connection accepted and spoken with both ways, a read that
// waits for bytes sent later, the receive timeout (WSAETIMEDOUT) and the end of the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/test_machine.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quib {
namespace {

using namespace std::chrono_literals;
using platform::kMaxReadyWait;

#if defined(_WIN32)
using Socket = SOCKET;
using Length = int;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
using Length = std::size_t;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
#endif

// A blocking TCP client of 127.0.0.1:port.
class Client {
 public:
  explicit Client(std::uint16_t port) {
#if defined(_WIN32)
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (socket_ != kNoSocket &&
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close();
    }
  }
  ~Client() {
    close();
#if defined(_WIN32)
    if (started_) WSACleanup();
#endif
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return socket_ != kNoSocket; }
  bool send(std::string_view bytes) {
    const auto sent = ::send(socket_, bytes.data(), static_cast<Length>(bytes.size()), 0);
    return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
  }
  // Everything until the other end closes.
  std::string read_to_end() {
    std::string all;
    char buffer[512];
    for (;;) {
      const auto n = ::recv(socket_, buffer, static_cast<Length>(sizeof buffer), 0);
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void close() {
    if (socket_ != kNoSocket) close_socket(socket_);
    socket_ = kNoSocket;
  }

 private:
  Socket socket_ = kNoSocket;
#if defined(_WIN32)
  bool started_ = false;
#endif
};

// Reads what one read of the connection gives.
OsResult<std::string> read_once(platform::LoopbackConnection& connection) {
  std::string buffer(256, '\0');
  auto n = connection.read(buffer);
  if (!n) return fail(n.error());
  buffer.resize(*n);
  return buffer;
}

// Waits (in slices the listener allows) until a connection is ready, for a few seconds at most.
bool ready_within_seconds(platform::LoopbackListener& listener) {
  for (int i = 0; i < 50; ++i) {
    auto ready = listener.wait_ready(kMaxReadyWait);
    if (!ready) return false;
    if (*ready) return true;
  }
  return false;
}

class LoopbackTest : public testing::Test {
 protected:
  LoopbackTest() {
    auto made = os().loopback().listen();
    EXPECT_TRUE(made) << made.error().text();
    if (made) listener_ = std::move(*made);
  }

  // Connects a client and accepts it.
  std::unique_ptr<platform::LoopbackConnection> accept_client(Client& client) {
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(ready_within_seconds(*listener_));
    auto accepted = listener_->accept();
    EXPECT_TRUE(accepted) << accepted.error().text();
    return accepted ? std::move(*accepted) : nullptr;
  }

  test::TestMachine machine_;
  std::unique_ptr<platform::LoopbackListener> listener_;
};

TEST_F(LoopbackTest, NothingWaitingIsNotReadyAndCannotBeAccepted) {
  ASSERT_TRUE(listener_);
  EXPECT_NE(listener_->port(), 0);
  auto ready = listener_->wait_ready(0ms);
  ASSERT_TRUE(ready) << ready.error().text();
  EXPECT_FALSE(*ready);
  auto accepted = listener_->accept();
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().code, platform::kWouldBlock) << accepted.error().text();
}

TEST_F(LoopbackTest, AConnectionIsAcceptedReadWrittenAndClosed) {
  ASSERT_TRUE(listener_);
  Client client(listener_->port());
  auto connection = accept_client(client);
  ASSERT_TRUE(connection);
  // The accepted connection is the only one: nothing else waits.
  EXPECT_EQ(listener_->accept().error().code, platform::kWouldBlock);

  ASSERT_TRUE(connection->set_receive_timeout(5s));
  ASSERT_TRUE(client.send("GET /?code=x HTTP/1.1\r\n"));
  auto line = read_once(*connection);
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_EQ(*line, "GET /?code=x HTTP/1.1\r\n");

  ASSERT_TRUE(connection->write("HTTP/1.1 200 OK\r\n\r\nlisto"));
  connection->close();
  EXPECT_EQ(client.read_to_end(), "HTTP/1.1 200 OK\r\n\r\nlisto");
}

TEST_F(LoopbackTest, AReadWaitsForBytesSentLater) {
  ASSERT_TRUE(listener_);
  Client client(listener_->port());
  auto connection = accept_client(client);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->set_receive_timeout(10s));
  // Nothing has arrived when the read starts: it must wait, not fail as "would block".
  std::jthread later([&] {
    std::this_thread::sleep_for(300ms);
    client.send("tarde");
  });
  auto got = read_once(*connection);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "tarde");
}

TEST_F(LoopbackTest, AReadEndsAtTheTimeoutAndAtTheEndOfTheStream) {
  ASSERT_TRUE(listener_);
  Client client(listener_->port());
  auto connection = accept_client(client);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->set_receive_timeout(100ms));
  auto silent = read_once(*connection);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().code, platform::kSocketTimedOut) << silent.error().text();

  // A fresh connection, closed by its client: the read gives the end of the stream.
  Client second(listener_->port());
  auto other = accept_client(second);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->set_receive_timeout(5s));
  second.close();
  auto ended = read_once(*other);
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(*ended, "");
}

}  // namespace
}  // namespace quib
