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
  std::string target;  // the path with its query, as sent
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
// A reply of this status with a JSON body.
FakeReply json_body_reply(std::string body, int status = 200);

// The answers of enable_account_services().
inline constexpr std::string_view kFakeGoogleIdToken = "google-id-token";
inline constexpr std::string_view kFakeUid = "uid-ana";
inline constexpr std::string_view kFakeEmail = "ana@example.com";
inline constexpr std::string_view kFakeIdToken = "firebase-id-token";
inline constexpr std::string_view kFakeRefreshToken = "refresh-ana";
inline constexpr std::string_view kFakeFreshIdToken = "fresh-id-token";
inline constexpr std::string_view kFakeAnonymousUid = "anon-1";
inline constexpr std::string_view kFakeAnonymousIdToken = "anon-id-token";
inline constexpr std::string_view kFakeAnonymousRefresh = "anon-refresh";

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
  // Queues the answer to the next request whose path starts with `path_prefix`; such a request
  // takes it before a standing answer and before the general queue.
  void script_at(std::string path_prefix, FakeReply reply);
  // Answers every request whose path starts with `path_prefix` (and that no script_at reply
  // is queued for) with `reply`, before the general queue.
  void answer_at(std::string path_prefix, FakeReply reply);

  // The five account services with answers of a working deployment: Google's authorisation
  // page (GET /o/oauth2/v2/auth: a 302 to the request's redirect_uri with the code and its
  // state, see set_authorization) and token endpoint (/token), the identity service's sign-in
  // and sign-up (/v1/accounts:signInWithIdp, /v1/accounts:signUp), the secure-token refresh
  // (/v1/token) and the document store (/v1/projects/…). script_at replaces any one answer.
  void enable_account_services();
  // What the authorisation page sends back: `code` as the code, or `error` as the error when
  // not empty; `state` in place of the request's own when given (a wrong state).
  struct Authorization {
    std::string code = "codigo-de-google";
    std::string error;
    std::optional<std::string> state;
  };
  void set_authorization(Authorization authorization);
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
