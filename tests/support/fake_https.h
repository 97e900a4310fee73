// quib-fake-https: the one local TLS server of the tests, standing in for the web services the
// program talks to. It listens on 127.0.0.1 with a certificate made when it starts (trusted by
// an emulated PC through its extra roots), answers each request with the next reply a test
// scripted (status, body pieces with pauses or gates between them, an early close, an endless
// trickle) and records every request. In process for GoogleTest and the benchmarks; as the
// executable quib-fake-https, scripted over HTTPS, for the browser tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::test {

// One piece of a reply's body: first the pause, then the wait for a gate (when it has one),
// then the bytes, in one write.
struct FakeStep {
  std::string bytes;
  std::chrono::milliseconds pause{0};
  int gate = 0;  // 0: none; otherwise the body waits here until open_gate(gate)
};

enum class FakeEnd {
  Finish,   // the body ends properly
  Close,    // the connection is closed before the body's end
  Trickle,  // after the steps, one blank every trickle_every until the client goes
};

struct FakeReply {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<FakeStep> steps;
  FakeEnd end = FakeEnd::Finish;
  std::chrono::milliseconds trickle_every{20};
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  // The first value of a header, its name compared without ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// "data: {json}\n\n" lines of a streamed chat reply.
std::string sse_data(std::string_view payload);
// The chunk JSON that carries one piece of a streamed answer:
// {"choices":[{"delta":{"content":…}}]}.
std::string content_chunk(std::string_view content);
// A streamed reply whose body is these lines, each written on its own.
FakeReply stream_reply(const std::vector<std::string>& lines);
// A JSON-mode reply: {"choices":[{"message":{"content":…}}]}.
FakeReply json_reply(std::string_view content);
// A reply of this status with a short text body.
FakeReply status_reply(int status);

// A reply from its JSON form (the executable's script): {"status", "contentType", "headers":
// {name: value}, "steps": [{"bytes", "pauseMs", "gate"}], "end": "finish" | "close" |
// "trickle", "trickleMs"}, every key optional; or {"stream": [line, …]} for stream_reply,
// {"json": content} for json_reply, {"content": [piece, …]} for a stream of those pieces
// ending with "data: [DONE]".
FakeReply fake_reply_from_json(const nlohmann::json& value);
nlohmann::json recorded_request_json(const RecordedRequest& request);

class FakeHttps {
 public:
  // Makes a certificate for 127.0.0.1 and starts listening on a port the system chooses.
  FakeHttps();
  ~FakeHttps();
  FakeHttps(const FakeHttps&) = delete;
  FakeHttps& operator=(const FakeHttps&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:PORT".
  std::string base_url() const;
  // The certificate (PEM), which is its own root.
  const std::string& certificate_pem() const { return certificate_pem_; }
  // Adds the certificate to the extra roots of the emulated PC in `pc_dir`.
  void trust_in(const std::filesystem::path& pc_dir) const;

  // Queues the answer to the next request; a request with nothing queued gets status 500.
  void script(FakeReply reply);
  void clear_script();
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

  // Lets a body waiting at `gate` go on (and any that reaches it later).
  void open_gate(int gate);
  // Whether a body is waiting at `gate` now.
  bool waiting_at(int gate) const;
  // Waits until a body waits at `gate`, for at most `limit`; whether one does.
  bool wait_for_waiter(int gate, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // When each step of the bodies sent so far was written, in order (for the benchmarks).
  std::vector<std::chrono::steady_clock::time_point> write_times() const;

  // Control routes for the executable: POST /fake/script (a reply or a list of replies),
  // GET /fake/requests, POST /fake/reset.
  void enable_control_routes();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string certificate_pem_;
};

}  // namespace quib::test
