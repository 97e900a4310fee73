// The HTTP/1.1 server under the loopback host: 127.0.0.1 only, every socket served by one
// thread through asynchronous I/O, so no client (slow, idle, streaming, or waiting for a long
// command) holds a thread that others need. Every request is bounded in size and in time, and
// so is the number of connections and of event streams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::host::web {

struct ServerLimits {
  // The request line and the headers together.
  std::size_t max_head_bytes = 16 * 1024;
  // A body that its Content-Length says is longer is answered 413 at once, unread. The largest
  // real request (a list of a few thousand paths) is well under 1 MiB.
  std::size_t max_body_bytes = 4 * 1024 * 1024;
  // A kept-alive connection that starts no request within this time is closed.
  std::chrono::milliseconds idle_timeout{5'000};
  // A request must arrive whole (head and body) within this time of its first byte.
  std::chrono::milliseconds request_deadline{10'000};
  // A response, or the blocks queued for a stream, must be taken by the client within this time.
  std::chrono::milliseconds write_deadline{10'000};
  // Requests served on one connection before it is closed.
  std::size_t max_requests_per_connection = 100;
  // Past this many open connections, a new one closes the oldest idle one (else the oldest one
  // still sending its request; when every connection is streaming or waiting for its answer,
  // the new one is closed).
  std::size_t max_connections = 64;
  // Past this many event streams, a new one closes the oldest.
  std::size_t max_streams = 16;
  // Bytes queued for a stream whose client does not read; past them the stream is closed.
  std::size_t max_stream_backlog = 1024 * 1024;
  // A stream that had nothing to say for this long gets a ": keep-alive" comment.
  std::chrono::milliseconds stream_keep_alive{15'000};
};

struct Request {
  std::string method;
  std::string path;  // the target without its query
  // Header names in lower case, values without surrounding blanks, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the header `lower_name`, or nothing when it is missing or given twice.
  std::optional<std::string_view> header(std::string_view lower_name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One request being answered.
class Exchange {
 public:
  // Sends the response; call it once, now or later, from any thread. Dropped when the
  // connection has closed meanwhile.
  void respond(Response response) const;
  // Makes the connection an event stream instead: "200" with `head`'s type and headers, then
  // every broadcast block, chunked. Call it only inside the handler.
  void start_stream(Response head) const;

  struct Link;
  explicit Exchange(std::shared_ptr<Link> link) : link_(std::move(link)) {}

 private:
  std::shared_ptr<Link> link_;
};

// Called on the server's thread for every whole request; answers through the exchange. It
// must not wait for anything slow: a command is handed on and answered when its reply comes.
using Handler = std::function<void(Request&& request, const Exchange& exchange)>;

class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler, ServerLimits limits = {});
  // Closes every connection; call it after run() has returned.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port). The port, or nothing when it is taken.
  std::optional<std::uint16_t> bind(std::uint16_t port);
  // Serves on the calling thread until stop().
  void run();
  // Makes run() return; from any thread.
  void stop();
  // Queues `block` for every open event stream; from any thread, also after the server ended
  // (then it is dropped).
  std::function<void(std::string block)> broadcaster();
  // Called on the server's thread with the number of open event streams each time it changes
  // (a stream starts, or ends for whatever reason); set it before run(). Not called once the
  // server is being destroyed.
  void on_streams_changed(std::function<void(std::size_t open)> observer);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quib::host::web
