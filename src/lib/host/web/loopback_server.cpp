// The loopback HTTP server over asio: one io_context run by one thread. A connection is a
// small state machine (idle, reading a request, waiting for its answer, writing it, streaming
// events, lingering after a refusal) with one deadline timer; nothing in it ever blocks.
#include "lib/host/web/loopback_server.h"

#include <fmt/format.h>

#include <array>
#include <asio.hpp>
#include <charconv>
#include <iterator>
#include <limits>
#include <list>
#include <mutex>
#include <tl/expected.hpp>

namespace quib::host::web {

namespace {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
// After a refusal that leaves part of a request unread (413, a broken head), what the client
// still sends is read and thrown away for a moment before closing: closing with unread data
// would reset the connection and could destroy the answer before the client reads it.
constexpr std::chrono::milliseconds kLingerTime{1'000};
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::string_view kKeepAliveComment = ": keep-alive\n\n";

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

void append_number(std::string& out, std::uint64_t n) {
  std::array<char, 24> digits{};
  auto written = std::to_chars(digits.data(), digits.data() + digits.size(), n);
  out.append(digits.data(), written.ptr);
}

// Writes the response into `out`, whose earlier contents go; its buffer is kept for the next.
void serialize(const Response& response, bool close, std::string& out) {
  out.clear();
  out += "HTTP/1.1 ";
  append_number(out, static_cast<std::uint64_t>(response.status));
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\nContent-Type: ";
  out += response.content_type;
  out += "\r\nContent-Length: ";
  append_number(out, response.body.size());
  out += "\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  out += response.body;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The characters of an HTTP token (a method or a header name).
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!kTokenChars[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A request's head, read from the bytes before its blank line.
struct Head {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t content_length = 0;  // saturated: a length of 20 digits or more is the maximum
  bool close = false;                // the client asked to close, or speaks HTTP/1.0
};

// The head, or the status that refuses it (400).
tl::expected<Head, int> parse_head(std::string_view text) {
  auto bad = tl::make_unexpected(400);
  Head head;
  std::size_t line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view()
                                                              : text.substr(line_end + 2);
  auto first_space = line.find(' ');
  auto second_space = line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return bad;
  std::string_view method = line.substr(0, first_space);
  std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  std::string_view version = line.substr(second_space + 1);
  if (!is_token(method) || target.empty() || target.front() != '/') return bad;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return bad;
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return bad;
  }
  head.method = std::string(method);
  head.path = std::string(target.substr(0, target.find('?')));
  head.close = version == "HTTP/1.0";

  // A browser's request has about a dozen headers; room for them is made once.
  head.headers.reserve(16);
  bool has_length = false;
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view header = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    auto colon = header.find(':');
    if (colon == std::string_view::npos || !is_token(header.substr(0, colon))) return bad;
    std::string name = lower(header.substr(0, colon));
    std::string_view value = trim(header.substr(colon + 1));
    for (char c : value) {
      auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) return bad;
    }
    if (name == "content-length") {
      if (has_length || value.empty()) return bad;
      has_length = true;
      for (char c : value) {
        if (c < '0' || c > '9') return bad;
      }
      if (value.size() >= 20) {
        head.content_length = std::numeric_limits<std::uint64_t>::max();
      } else {
        std::from_chars(value.data(), value.data() + value.size(), head.content_length);
      }
    } else if (name == "transfer-encoding") {
      // Bodies come with their length; a chunked upload is refused rather than framed wrongly.
      return bad;
    } else if (name == "connection") {
      if (lower(value).find("close") != std::string::npos) head.close = true;
    }
    head.headers.emplace_back(std::move(name), std::string(value));
  }
  return head;
}

// Hands work to the server's thread; once the server is gone, drops it.
struct Poster {
  std::mutex mutex;
  asio::io_context* io = nullptr;

  template <class Fn>
  void post(Fn&& fn) {
    std::lock_guard lock(mutex);
    if (io != nullptr) asio::post(*io, std::forward<Fn>(fn));
  }

  // Whether the calling thread is the server's, inside its run().
  bool on_server_thread() {
    std::lock_guard lock(mutex);
    return io != nullptr && io->get_executor().running_in_this_thread();
  }
};

// Where a connection stands: waiting for a request, reading one, waiting for its answer,
// writing it, streaming events, or reading and dropping what follows a refusal.
enum class Phase { Idle, Reading, Handling, Writing, Streaming, Lingering, Closed };

class Connection;

}  // namespace

struct LoopbackServer::Impl {
  Impl(Handler h, ServerLimits l) : handler(std::move(h)), limits(l) {
    poster->io = &io;
  }
  ~Impl();

  void accept();
  void admit(tcp::socket socket);
  void forget(const Connection* connection);
  void broadcast(const std::string& block);
  // A stream started (+1) or ended (-1): the observer hears the new number.
  void streams_changed(int step);
  std::size_t count(Phase phase) const;
  Connection* oldest(Phase phase) const;

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  Handler handler;
  ServerLimits limits;
  std::shared_ptr<Poster> poster = std::make_shared<Poster>();
  std::list<std::shared_ptr<Connection>> connections;
  std::size_t open_streams = 0;
  std::function<void(std::size_t)> streams_observer;
};

struct Exchange::Link {
  std::shared_ptr<Poster> poster;
  std::weak_ptr<Connection> connection;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(LoopbackServer::Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), deadline_(server.io), ping_(server.io) {}

  Phase phase() const { return phase_; }
  Clock::time_point since() const { return since_; }

  void start() {
    // Answers and event blocks leave at once instead of waiting for the client's delayed
    // acknowledgement of the previous segment.
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // Writes made on the server's thread return at once with what the socket took.
    socket_.non_blocking(true, ignored);
    become_idle();
    read();
  }

  void respond(Response response) {
    if (phase_ != Phase::Handling) return;
    serialize(response, close_after_, out_);
    write(close_after_ ? After::Close : After::KeepAlive);
  }

  void start_stream(Response head) {
    if (phase_ != Phase::Handling) return;
    const ServerLimits& limits = server_.limits;
    if (server_.count(Phase::Streaming) >= limits.max_streams) {
      if (Connection* oldest = server_.oldest(Phase::Streaming)) oldest->close();
    }
    phase_ = Phase::Streaming;
    since_ = Clock::now();
    server_.streams_changed(+1);
    disarm();
    pending_ = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\n", head.status,
                           reason_phrase(head.status), head.content_type);
    for (const auto& [name, value] : head.headers) {
      pending_ += fmt::format("{}: {}\r\n", name, value);
    }
    pending_ += "Transfer-Encoding: chunked\r\n\r\n";
    flush();
    arm_ping();
    // Reading goes on only to notice the client leaving; what it sends is ignored.
    read();
  }

  void send_block(std::string_view block) {
    if (phase_ != Phase::Streaming) return;
    pending_ += fmt::format("{:x}\r\n", block.size());
    pending_ += block;
    pending_ += "\r\n";
    if (pending_.size() > server_.limits.max_stream_backlog) {
      close();
      return;
    }
    flush();
    arm_ping();
  }

  void close() {
    if (phase_ == Phase::Closed) return;
    auto self = shared_from_this();
    const bool streamed = phase_ == Phase::Streaming;
    phase_ = Phase::Closed;
    asio::error_code ignored;
    deadline_.cancel();
    ping_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    server_.forget(this);
    if (streamed) server_.streams_changed(-1);
  }

 private:
  enum class After { KeepAlive, Close, Linger };

  void become_idle() {
    phase_ = Phase::Idle;
    since_ = Clock::now();
    arm(server_.limits.idle_timeout);
  }

  void read() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](const asio::error_code& ec,
                                                        std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(const asio::error_code& ec, std::size_t n) {
    if (phase_ == Phase::Closed) return;
    if (ec) {
      close();
      return;
    }
    switch (phase_) {
      case Phase::Lingering:
        lingered_ += n;
        if (lingered_ > kLingerBytes) {
          close();
        } else {
          read();
        }
        return;
      case Phase::Streaming:
        read();
        return;
      case Phase::Idle:
        phase_ = Phase::Reading;
        since_ = Clock::now();
        arm(server_.limits.request_deadline);
        [[fallthrough]];
      case Phase::Reading:
        in_.append(chunk_.data(), n);
        process();
        return;
      default:
        return;  // no read is started in the other states
    }
  }

  // Completes the request from the bytes read so far, or reads more.
  void process() {
    const ServerLimits& limits = server_.limits;
    if (!head_) {
      std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
      std::size_t end = in_.find("\r\n\r\n", from);
      if (end == std::string::npos || end > limits.max_head_bytes) {
        scanned_ = in_.size();
        if (in_.size() > limits.max_head_bytes + 4) return refuse(431);
        return read();
      }
      auto head = parse_head(std::string_view(in_).substr(0, end));
      if (!head) return refuse(head.error());
      if (head->content_length > limits.max_body_bytes) return refuse(413);
      head_ = std::move(*head);
      in_.erase(0, end + 4);
      scanned_ = 0;
      in_.reserve(static_cast<std::size_t>(head_->content_length));
    }
    auto length = static_cast<std::size_t>(head_->content_length);
    if (in_.size() < length) return read();

    Request request;
    request.method = std::move(head_->method);
    request.path = std::move(head_->path);
    request.headers = std::move(head_->headers);
    request.body = in_.substr(0, length);
    in_.erase(0, length);
    close_after_ = head_->close || ++served_ >= limits.max_requests_per_connection;
    head_.reset();
    phase_ = Phase::Handling;
    disarm();
    auto link = std::make_shared<Exchange::Link>();
    link->poster = server_.poster;
    link->connection = weak_from_this();
    server_.handler(std::move(request), Exchange(std::move(link)));
  }

  // A request this server cannot take: the answer, then the connection ends.
  void refuse(int status) {
    Response response;
    response.status = status;
    response.body = std::string(reason_phrase(status));
    serialize(response, true, out_);
    write(After::Linger);
  }

  // Sends what out_ holds. An answer the socket takes whole at once (a short one, to a client
  // that reads) is done here, without a round through the server's queue and its poll; the rest
  // of a longer one is written as the client takes it. A client that pipelined its next request
  // has it taken from the queue, so that a run of pipelined requests does not nest calls.
  void write(After after) {
    phase_ = Phase::Writing;
    arm(server_.limits.write_deadline);
    asio::error_code failed;
    std::size_t sent = socket_.write_some(asio::buffer(out_), failed);
    if (failed == asio::error::would_block || failed == asio::error::try_again) {
      failed.clear();
      sent = 0;
    }
    if (failed || sent == out_.size()) {
      if (in_.empty() || after != After::KeepAlive) {
        on_written(failed, after);
      } else {
        asio::post(server_.io, [self = shared_from_this(), failed, after] {
          self->on_written(failed, after);
        });
      }
      return;
    }
    asio::async_write(socket_, asio::buffer(out_) + sent,
                      [self = shared_from_this(), after](const asio::error_code& ec, std::size_t) {
                        self->on_written(ec, after);
                      });
  }

  void on_written(const asio::error_code& ec, After after) {
    if (phase_ == Phase::Closed) return;
    out_.clear();
    if (ec || after == After::Close) {
      close();
      return;
    }
    if (after == After::Linger) {
      asio::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      phase_ = Phase::Lingering;
      arm(kLingerTime);
      read();
      return;
    }
    become_idle();
    if (in_.empty()) {
      read();
      return;
    }
    // The client sent its next request before this answer: take it from what is buffered.
    phase_ = Phase::Reading;
    since_ = Clock::now();
    arm(server_.limits.request_deadline);
    process();
  }

  void flush() {
    if (writing_ || pending_.empty() || phase_ != Phase::Streaming) return;
    writing_ = true;
    out_.swap(pending_);
    pending_.clear();
    arm(server_.limits.write_deadline);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                        self->writing_ = false;
                        if (self->phase_ == Phase::Closed) return;
                        if (ec) {
                          self->close();
                          return;
                        }
                        self->disarm();
                        self->out_.clear();
                        self->flush();
                      });
  }

  void arm_ping() {
    ping_.expires_after(server_.limits.stream_keep_alive);
    ping_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || self->phase_ != Phase::Streaming || self->ping_.expiry() > Clock::now()) return;
      self->send_block(kKeepAliveComment);
    });
  }

  // The one deadline of the current state; when it passes, the connection is closed. One wait
  // per connection stands for it, and it never ends after the deadline: a deadline moved later
  // (each request moves it two or three times) leaves the wait as it is, and the wait, woken
  // early, finds the deadline still ahead and waits again for the rest. Only a deadline moved
  // before the wait's end starts the wait again.
  void arm(Clock::duration after) {
    deadline_at_ = Clock::now() + after;
    if (waiting_until_ > deadline_at_) wait_until(deadline_at_);
  }
  void disarm() { deadline_at_ = Clock::time_point::max(); }

  void wait_until(Clock::time_point at) {
    waiting_until_ = at;
    deadline_.expires_at(at);
    deadline_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->on_deadline();  // else started again or closed
    });
  }

  void on_deadline() {
    waiting_until_ = Clock::time_point::max();
    if (phase_ == Phase::Closed || deadline_at_ == Clock::time_point::max()) return;
    if (Clock::now() >= deadline_at_) {
      close();
      return;
    }
    wait_until(deadline_at_);
  }

  LoopbackServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  Clock::time_point deadline_at_ = Clock::time_point::max();
  Clock::time_point waiting_until_ = Clock::time_point::max();
  asio::steady_timer ping_;
  Phase phase_ = Phase::Idle;
  Clock::time_point since_ = Clock::now();
  std::array<char, kReadChunk> chunk_{};
  std::string in_;
  std::size_t scanned_ = 0;
  std::optional<Head> head_;
  std::size_t served_ = 0;
  bool close_after_ = false;
  std::size_t lingered_ = 0;
  std::string out_;
  std::string pending_;
  bool writing_ = false;
};

}  // namespace

LoopbackServer::Impl::~Impl() {
  {
    std::lock_guard lock(poster->mutex);
    poster->io = nullptr;
  }
  streams_observer = nullptr;
  asio::error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  auto open = std::move(connections);
  for (auto& connection : open) connection->close();
}

void LoopbackServer::Impl::accept() {
  acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or a like condition: try again shortly instead of spinning.
      accept_retry.expires_after(std::chrono::milliseconds(100));
      accept_retry.async_wait([this](const asio::error_code& wait_ec) {
        if (!wait_ec) accept();
      });
      return;
    }
    admit(std::move(socket));
    accept();
  });
}

void LoopbackServer::Impl::admit(tcp::socket socket) {
  if (connections.size() >= limits.max_connections) {
    Connection* victim = oldest(Phase::Idle);
    if (victim == nullptr) victim = oldest(Phase::Reading);
    if (victim == nullptr) {
      asio::error_code ignored;
      socket.close(ignored);
      return;
    }
    victim->close();
  }
  auto connection = std::make_shared<Connection>(*this, std::move(socket));
  connections.push_back(connection);
  connection->start();
}

void LoopbackServer::Impl::forget(const Connection* connection) {
  connections.remove_if([connection](const auto& c) { return c.get() == connection; });
}

void LoopbackServer::Impl::broadcast(const std::string& block) {
  // send_block may close a stream, which leaves the list.
  auto open = connections;
  for (auto& connection : open) connection->send_block(block);
}

void LoopbackServer::Impl::streams_changed(int step) {
  open_streams = step > 0 ? open_streams + 1 : open_streams - 1;
  if (streams_observer) streams_observer(open_streams);
}

std::size_t LoopbackServer::Impl::count(Phase phase) const {
  std::size_t n = 0;
  for (const auto& c : connections) if (c->phase() == phase) ++n;
  return n;
}

Connection* LoopbackServer::Impl::oldest(Phase phase) const {
  Connection* found = nullptr;
  for (const auto& c : connections) {
    if (c->phase() == phase && (found == nullptr || c->since() < found->since())) {
      found = c.get();
    }
  }
  return found;
}

std::optional<std::string_view> Request::header(std::string_view lower_name) const {
  std::optional<std::string_view> found;
  for (const auto& [name, value] : headers) {
    if (name != lower_name) continue;
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

void Exchange::respond(Response response) const {
  // An answer given on the server's own thread (a quick command, answered inside the handler)
  // leaves at once, without a round through the server's queue.
  if (link_->poster->on_server_thread()) {
    if (auto c = link_->connection.lock()) c->respond(std::move(response));
    return;
  }
  link_->poster->post([connection = link_->connection, response = std::move(response)]() mutable {
    if (auto c = connection.lock()) c->respond(std::move(response));
  });
}

void Exchange::start_stream(Response head) const {
  if (auto c = link_->connection.lock()) c->start_stream(std::move(head));
}

LoopbackServer::LoopbackServer(Handler handler, ServerLimits limits)
    : impl_(std::make_shared<Impl>(std::move(handler), limits)) {}

LoopbackServer::~LoopbackServer() = default;

std::optional<std::uint16_t> LoopbackServer::bind(std::uint16_t port) {
  asio::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::nullopt;
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    asio::error_code ignored;
    impl_->acceptor.close(ignored);
    return std::nullopt;
  }
  impl_->accept();
  return impl_->acceptor.local_endpoint().port();
}

void LoopbackServer::run() { impl_->io.run(); }

void LoopbackServer::stop() { impl_->io.stop(); }

void LoopbackServer::on_streams_changed(std::function<void(std::size_t open)> observer) {
  impl_->streams_observer = std::move(observer);
}

std::function<void(std::string block)> LoopbackServer::broadcaster() {
  // The posted work runs only inside run() of this server, so the raw pointer is alive then.
  return [poster = impl_->poster, impl = impl_.get()](std::string block) {
    poster->post([impl, block = std::move(block)] { impl->broadcast(block); });
  };
}

}  // namespace quib::host::web
