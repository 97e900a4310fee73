// The loopback host's cost per request: `app_info` through a running quib-web (the real process
// on a fresh demo PC: its server, token and Host checks, dispatcher and reply) beside two servers
// in this process that answer the same reply bytes at once: the loopback server alone (the same
// server class, with a handler that only answers) and a bare blocking server that reads each
// request and writes the reply. The bare server is also run in a child process of its own: a
// request to another process pays a process switch and, where the scheduler puts that process on
// an idle processor, its wake-up, which a server thread beside the client often does not. All
// are asked by the same client over kept-alive connections (a
// new one when the server closes one). Three rounds; in each, every server is asked the same
// number of times one after the other, and every figure printed is the median over the rounds of
// each round's median request.
//
//   web_bench [QUIB_WEB [REQUESTS]]   QUIB_WEB defaults to quib-web beside this program; 2,000
//                                     requests per server and round. Prints "name value" lines,
//                                     with the one-minute load average at the end of the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/host/web/loopback_server.h"
#include "platform/emulated/pc_seed.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr std::string_view kBody = R"({"cmd":"app_info","args":{}})";

int fail_with(const char* step, const std::string& text) {
  std::fprintf(stderr, "web_bench: %s: %s\n", step, text.c_str());
  return 1;
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The value of a header in a head whose names are compared without case; empty when missing.
std::string header_value(std::string_view head, std::string_view name) {
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string key = "\r\n" + std::string(name) + ":";
  auto at = lower.find(key);
  if (at == std::string::npos) return {};
  auto start = at + key.size();
  auto end = lower.find("\r\n", start);
  std::string value(head.substr(start, end - start));
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

// Reads one message (head and a Content-Length body) from `fd` into `message`, keeping what
// follows it in `pending`. False when the peer closed or sent no length.
bool read_message(int fd, std::string& pending, std::string& message) {
  char buffer[16 * 1024];
  for (;;) {
    auto end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending.substr(0, end + 2);
      std::string length = header_value(head, "content-length");
      const std::size_t body = length.empty() ? 0 : std::stoul(length);
      const std::size_t whole = end + 4 + body;
      while (pending.size() < whole) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      message = pending.substr(0, whole);
      pending.erase(0, whole);
      return true;
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// The bare server: one thread, one connection at a time, every request answered with `reply`.
class BareServer {
 public:
  explicit BareServer(std::string reply) : reply_(std::move(reply)) {}
  ~BareServer() {
    stop_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  std::optional<std::uint16_t> start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return std::nullopt;
    }
    thread_ = std::thread([this] { serve(); });
    return ntohs(address.sin_port);
  }

 private:
  void serve() {
    while (!stop_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string pending;
      std::string request;
      while (read_message(fd, pending, request) && write_all(fd, reply_)) {
      }
      ::close(fd);
    }
  }

  std::string reply_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The bare server in a child process of its own, forked while this process has no other thread;
// it ends when its pipe from this process closes.
struct BareChild {
  pid_t pid = -1;
  int keep = -1;  // the write end of the pipe the child waits on
  std::uint16_t port = 0;

  ~BareChild() {
    if (keep >= 0) ::close(keep);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

bool start_bare_child(const std::string& reply, BareChild& child) {
  int to_child[2];
  int from_child[2];
  if (::pipe(to_child) != 0) return false;
  if (::pipe(from_child) != 0) return false;
  child.pid = ::fork();
  if (child.pid < 0) return false;
  if (child.pid == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    std::uint16_t port = 0;
    {
      BareServer server(reply);
      if (auto started = server.start()) port = *started;
      if (::write(from_child[1], &port, sizeof port) != sizeof port) std::_Exit(1);
      char c = 0;
      while (::read(to_child[0], &c, 1) > 0) {
      }
    }
    std::_Exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  child.keep = to_child[1];
  const bool read = ::read(from_child[0], &child.port, sizeof child.port) == sizeof child.port;
  ::close(from_child[0]);
  return read && child.port != 0;
}

std::string request_text(std::uint16_t port, const std::string& token) {
  std::string text = "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nX-Quib-Token: " + token +
                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(kBody.size()) + "\r\n\r\n";
  text += kBody;
  return text;
}

// Asks `count` times on kept-alive connections; each request's time in microseconds, or nothing
// when a reply is no 200. `last` gets the last reply.
std::optional<std::vector<double>> ask(std::uint16_t port, const std::string& request, int count,
                                       std::string* last = nullptr) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  int fd = -1;
  std::string pending;
  std::string reply;
  for (int i = 0; i < count; ++i) {
    if (fd < 0) {
      fd = connect_to(port);
      pending.clear();
      if (fd < 0) return std::nullopt;
    }
    const auto start = Clock::now();
    if (!write_all(fd, request) || !read_message(fd, pending, reply)) {
      // The server closed a kept-alive connection between two requests: ask again on a new one.
      ::close(fd);
      fd = -1;
      --i;
      continue;
    }
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!reply.starts_with("HTTP/1.1 200")) {
      ::close(fd);
      return std::nullopt;
    }
    if (header_value(reply.substr(0, reply.find("\r\n\r\n") + 2), "connection") == "close") {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) ::close(fd);
  if (last != nullptr) *last = reply;
  return times;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

// quib-web started on the PC at `pc`, with its port and token from its address line.
struct Running {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string token;
};

std::optional<Running> start_quib_web(const std::string& exe, const fs::path& pc) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string pc_text = pc.string();
  std::string exe_text = exe;
  std::vector<char*> argv = {exe_text.data(), const_cast<char*>("--pc"), pc_text.data(),
                             const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
  Running running;
  const int spawned = posix_spawn(&running.pid, exe.c_str(), &actions, nullptr, argv.data(),
                                  environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string line;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  const std::string prefix = "quib-web: http://127.0.0.1:";
  auto token_at = line.find("#token=");
  if (!line.starts_with(prefix) || token_at == std::string::npos) {
    ::kill(running.pid, SIGTERM);
    ::waitpid(running.pid, nullptr, 0);
    return std::nullopt;
  }
  running.port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
  running.token = line.substr(token_at + 7);
  return running;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = fs::absolute(argv[0]);
  const std::string exe = argc > 1 ? argv[1] : (self.parent_path() / "quib-web").string();
  const int count = argc > 2 ? std::atoi(argv[2]) : 2'000;
  if (count <= 0) return fail_with("requests", "a positive count");
  const fs::path work = fs::temp_directory_path() / ("quib-web-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  if (auto created = quib::platform::emulated::create_demo_pc(work / "pc"); !created) {
    return fail_with("create_demo_pc", created.error().text());
  }
  auto running = start_quib_web(exe, work / "pc");
  if (!running) return fail_with("quib-web", "no address line from " + exe);
  const std::string request = request_text(running->port, running->token);
  // The bare server answers the very bytes quib-web answered.
  std::string reply;
  if (!ask(running->port, request, 1, &reply)) return fail_with("app_info", "no 200 reply");
  if (reply.find("\"ok\"") == std::string::npos) return fail_with("app_info", reply);
  BareChild bare_child;
  if (!start_bare_child(reply, bare_child)) return fail_with("bare server process", "cannot start");
  const std::string bare_child_request = request_text(bare_child.port, running->token);
  BareServer bare(reply);
  auto bare_port = bare.start();
  if (!bare_port) return fail_with("bare server", "cannot listen");
  const std::string bare_request = request_text(*bare_port, running->token);
  // The loopback server alone, answering the body of quib-web's reply with its type.
  const std::string reply_body = reply.substr(reply.find("\r\n\r\n") + 4);
  quib::host::web::LoopbackServer server(
      [&reply_body](quib::host::web::Request&&, const quib::host::web::Exchange& exchange) {
        quib::host::web::Response response;
        response.content_type = "application/json";
        response.body = reply_body;
        exchange.respond(std::move(response));
      });
  auto server_port = server.bind(0);
  if (!server_port) return fail_with("loopback server", "cannot listen");
  std::thread server_thread([&server] { server.run(); });
  const std::string server_request = request_text(*server_port, running->token);

  std::vector<double> quib_medians;
  std::vector<double> server_medians;
  std::vector<double> bare_medians;
  std::vector<double> bare_child_medians;
  bool failed = false;
  for (int round = 0; round < kRounds && !failed; ++round) {
    auto quib_times = ask(running->port, request, count);
    auto server_times = ask(*server_port, server_request, count);
    auto bare_times = ask(*bare_port, bare_request, count);
    auto bare_child_times = ask(bare_child.port, bare_child_request, count);
    if (!quib_times || !server_times || !bare_times || !bare_child_times) {
      failed = true;
      break;
    }
    quib_medians.push_back(median(*quib_times));
    server_medians.push_back(median(*server_times));
    bare_medians.push_back(median(*bare_times));
    bare_child_medians.push_back(median(*bare_child_times));
  }
  server.stop();
  server_thread.join();
  ::kill(running->pid, SIGTERM);
  ::waitpid(running->pid, nullptr, 0);
  fs::remove_all(work);
  if (failed) return fail_with("requests", "a request failed");
  const double q = median(quib_medians);
  const double l = median(server_medians);
  const double b = median(bare_medians);
  const double p = median(bare_child_medians);
  std::printf("requests_per_round %d\nrounds %d\n", count, kRounds);
  // The machine's load while the figures were taken: on a shared machine they move with it.
  if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
    double one_minute = 0;
    if (std::fscanf(load, "%lf", &one_minute) == 1) std::printf("load_average %.2f\n", one_minute);
    std::fclose(load);
  }
  std::printf("app_info_median_us %.1f\nloopback_server_median_us %.1f\nbare_median_us %.1f\n"
              "bare_process_median_us %.1f\n",
              q, l, b, p);
  std::printf("app_info_over_loopback_server %.2f\napp_info_over_bare %.2f\n",
              l > 0 ? q / l : 0.0, b > 0 ? q / b : 0.0);
  std::printf("app_info_over_bare_process %.2f\n", p > 0 ? q / p : 0.0);
  return 0;
}
