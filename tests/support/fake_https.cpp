// The local TLS test server over cpp-httplib and OpenSSL.
#include "support/fake_https.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace quib::test {

namespace {

using Json = nlohmann::json;

// A gate nobody opens holds a reply for at most this long; wait_gate then gives false and the
// response is cut off, so a forgotten open_gate ends a test instead of hanging it.
constexpr std::chrono::seconds kGateLimit{20};
// Counted from now, not from notBefore: 7 * 86400 = 604800 seconds ahead.
constexpr long kCertificateDays = 7;

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

// The certificate is passed as both issuer and subject, as a self-signed one needs. X509_add_ext
// stores a copy, so the extension built here is freed here; -1 appends it after those already
// added.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("quib-fake-https: certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed P-256 certificate for the address 127.0.0.1 and the name localhost, valid from an hour ago for a week.
std::pair<std::unique_ptr<X509, CertDeleter>, std::unique_ptr<EVP_PKEY, KeyDeleter>>
make_certificate() {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("quib-fake-https: key");
  // The field counts from zero: 2 means X.509 version 3, the one that may carry extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // A DER integer is signed, so a first byte of 0x80 or more would need an extra zero byte in
  // front. Clearing the top bit (0xF3 becomes 0x73) keeps the serial positive within its 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Starting an hour back lets a client whose clock runs slightly behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kCertificateDays * 86400);
  // Has to come before the subject key identifier below, whose "hash" value is computed from this
  // public key.
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("quib-fake-https"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // Marked as a CA because the same certificate is both the server's own and the root that
  // trust_in hands out.
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  // The name as well as the address: Wine's certificate name check matches names only.
  add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  // Signing comes last, since the signature covers all the fields and extensions set above.
  // X509_sign returns the signature's size, 0 when it fails.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("quib-fake-https: sign");
  }
  return {std::move(cert), std::move(key)};
}

// The memory BIO owns the bytes that data points to, so they are copied into the string before
// BIO_free.
std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

// HTTP header names ignore case, so both sides are lowered before comparing: "content-type" finds
// "Content-Type". The first match in the container's order is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto lower = [](std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, which a plain char above 0x7F can be; hence
    // the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

// The blank line ends the event. The payload is not split, so it must be a single line; JSON from
// dump() is, because line breaks inside strings are escaped.
std::string sse_data(std::string_view payload) {
  return "data: " + std::string(payload) + "\n\n";
}

// For "Hola" this gives {"choices":[{"delta":{"content":"Hola"}}]}. The doubled braces matter: the
// JSON library reads a list of pairs as an object, but a lone pair as an array.
std::string content_chunk(std::string_view content) {
  Json chunk = {{"choices", Json::array({{{"delta", {{"content", std::string(content)}}}}})}};
  return chunk.dump();
}

// Each string becomes a step, and so a write, of its own. Nothing is added to it: event framing is
// the caller's work, through sse_data.
FakeReply stream_reply(const std::vector<std::string>& lines) {
  FakeReply reply;
  for (const auto& line : lines) reply.steps.push_back({line});
  return reply;
}

// Differs from content_chunk in the key "message" instead of "delta": the whole answer arrives in
// one body.
FakeReply json_reply(std::string_view content) {
  FakeReply reply;
  reply.content_type = "application/json";
  Json body = {{"choices", Json::array({{{"message", {{"content", std::string(content)}}}}})}};
  reply.steps.push_back({body.dump()});
  return reply;
}

FakeReply status_reply(int status) {
  FakeReply reply;
  reply.status = status;
  reply.content_type = "text/plain";
  reply.steps.push_back({"respuesta de prueba " + std::to_string(status)});
  return reply;
}

FakeReply json_body_reply(std::string body, int status) {
  FakeReply reply;
  reply.status = status;
  reply.content_type = "application/json";
  reply.steps.push_back({std::move(body)});
  return reply;
}

// The keys are tried in the order stream, json, content, and the first one present decides; a
// "status" beside any of them is ignored. A value of the wrong type throws, which the /fake/script
// route turns into a 400.
FakeReply fake_reply_from_json(const Json& value) {
  if (value.contains("stream")) return stream_reply(value["stream"].get<std::vector<std::string>>());
  if (value.contains("json")) return json_reply(value["json"].get<std::string>());
  if (value.contains("content")) {
    std::vector<std::string> lines;
    for (const auto& piece : value["content"]) lines.push_back(sse_data(content_chunk(piece.get<std::string>())));
    lines.push_back("data: [DONE]\n\n");
    FakeReply reply = stream_reply(lines);
    // The pause comes before every step, the closing [DONE] included: two pieces with pauseMs 50
    // make three steps and at least 150 ms.
    if (value.contains("pauseMs")) {
      for (auto& step : reply.steps) step.pause = std::chrono::milliseconds(value["pauseMs"].get<int>());
    }
    return reply;
  }
  FakeReply reply;
  reply.status = value.value("status", 200);
  reply.content_type = value.value("contentType", reply.content_type);
  if (value.contains("headers")) {
    for (const auto& [name, header] : value["headers"].items()) {
      reply.headers.emplace_back(name, header.get<std::string>());
    }
  }
  if (value.contains("steps")) {
    for (const auto& step : value["steps"]) {
      // Without "gate" the step gets 0, which answer() takes as no gate at all.
      reply.steps.push_back({step.value("bytes", ""),
                             std::chrono::milliseconds(step.value("pauseMs", 0)),
                             step.value("gate", 0)});
    }
  }
  const std::string end = value.value("end", "finish");
  // Any word other than "close" or "trickle" ends the reply normally.
  reply.end = end == "close" ? FakeEnd::Close : end == "trickle" ? FakeEnd::Trickle : FakeEnd::Finish;
  reply.trickle_every = std::chrono::milliseconds(value.value("trickleMs", 20));
  return reply;
}

Json recorded_request_json(const RecordedRequest& request) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  return {{"method", request.method},
          {"path", request.path},
          {"target", request.target},
          {"headers", headers},
          {"body", request.body}};
}

// Tests fill the reply lists under the mutex; the HTTP server's threads take from them in
// next_reply and play the chosen reply in answer(). One condition variable serves every wait, so
// its waiters check their own condition again on each wake: a gate opened, a request arriving at a
// gate, or the server stopping.
struct FakeHttps::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  mutable std::condition_variable gate_changed;
  std::deque<FakeReply> script;
  // Each entry answers one request and is then erased.
  std::vector<std::pair<std::string, FakeReply>> scripted_at;
  // Copied for each matching request and never used up.
  std::vector<std::pair<std::string, FakeReply>> standing;
  FakeHttps::Authorization authorization;
  std::vector<RecordedRequest> requests;
  // A gate once opened stays open, so later requests pass it without waiting.
  std::map<int, bool> opened;
  // How many requests are held at each gate at this moment.
  std::map<int, int> waiting;
  // One time per finished step, taken after its write; the spaces of a trickle are not recorded.
  std::vector<std::chrono::steady_clock::time_point> written;

  // Sleeps for `pause` unless the server stops meanwhile; false when it stopped.
  bool pause_for(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    return !gate_changed.wait_for(lock, pause, [&] { return stopping.load(); });
  }

  // Counting itself in and notifying is what wakes wait_for_waiter. The wait releases the mutex,
  // so open_gate can get in. False means the time limit passed or the server is stopping.
  bool wait_gate(int gate) {
    std::unique_lock lock(mutex);
    ++waiting[gate];
    gate_changed.notify_all();
    bool open = gate_changed.wait_for(lock, kGateLimit,
                                      [&] { return opened[gate] || stopping.load(); });
    --waiting[gate];
    return open && !stopping.load();
  }

  // Records the request before choosing, so even one answered with 500 shows up in requests().
  // Then the order is: one-time replies by path, standing replies by path, the authorisation page,
  // the general queue. With both script_at and answer_at on "/v1/token", the first call gets the
  // scripted reply and later ones the standing reply.
  FakeReply next_reply(const httplib::Request& req) {
    RecordedRequest recorded{req.method, req.path, req.target, {}, req.body};
    for (const auto& [name, value] : req.headers) recorded.headers.emplace(name, value);
    std::lock_guard lock(mutex);
    requests.push_back(std::move(recorded));
    for (auto it = scripted_at.begin(); it != scripted_at.end(); ++it) {
      if (req.path.starts_with(it->first)) {
        FakeReply reply = std::move(it->second);
        scripted_at.erase(it);
        return reply;
      }
    }
    // The first registered prefix that fits wins, not the longest: "/v1/" registered before
    // "/v1/token" would hide it.
    for (const auto& [prefix, reply] : standing) {
      if (req.path.starts_with(prefix)) return reply;
    }
    if (req.path == "/o/oauth2/v2/auth" && req.has_param("redirect_uri")) {
      return authorization_reply(req);
    }
    // A request nobody scripted gets a 500 at once rather than waiting for a reply.
    if (script.empty()) return status_reply(500);
    FakeReply reply = std::move(script.front());
    script.pop_front();
    return reply;
  }

  // The authorisation page's redirect back to the program's listener.
  FakeReply authorization_reply(const httplib::Request& req) const {
    std::string location = req.get_param_value("redirect_uri") + "/?";
    // Echoes the caller's state unless the test set one, which lets it send back a state that does
    // not match.
    const std::string state = authorization.state.value_or(req.get_param_value("state"));
    if (authorization.error.empty()) {
      location += "code=" + authorization.code;
    } else {
      location += "error=" + authorization.error;
    }
    location += "&state=" + state + "&scope=email%20profile";
    FakeReply reply = status_reply(302);
    reply.content_type = "text/html";
    reply.headers.emplace_back("Location", location);
    return reply;
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    // The content provider runs after this method has returned, so the reply is kept alive by the
    // shared pointer its lambda holds.
    auto reply = std::make_shared<FakeReply>(next_reply(req));
    res.status = reply->status;
    for (const auto& [name, value] : reply->headers) res.set_header(name, value);
    const std::string type = reply->content_type;
    // The provider plays the whole reply in a single call. Returning false drops the connection
    // without the final chunk; only sink.done() ends the body properly.
    res.set_chunked_content_provider(type, [this, reply](std::size_t, httplib::DataSink& sink) {
      for (const auto& step : reply->steps) {
        // Within a step the order is pause, gate, write, time stamp, so a request seen waiting at
        // a gate has already written all earlier steps.
        if (step.pause.count() > 0 && !pause_for(step.pause)) return false;
        if (step.gate != 0 && !wait_gate(step.gate)) return false;
        if (!step.bytes.empty() && !sink.write(step.bytes.data(), step.bytes.size())) return false;
        {
          std::lock_guard lock(mutex);
          written.push_back(std::chrono::steady_clock::now());
        }
      }
      if (reply->end == FakeEnd::Close) return false;
      if (reply->end == FakeEnd::Trickle) {
        // Sends one space per interval until the client goes away or the server stops; this body
        // never completes.
        while (pause_for(reply->trickle_every)) {
          if (!sink.write(" ", 1)) return false;
        }
        return false;
      }
      sink.done();
      return true;
    });
  }
};

FakeHttps::FakeHttps() : impl_(std::make_unique<Impl>()) {
  auto [cert, key] = make_certificate();
  certificate_pem_ = pem_of(cert.get());
  impl_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (!impl_->server->is_valid()) throw std::runtime_error("quib-fake-https: TLS server");
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->answer(req, res);
  };
  // The lookahead keeps paths under /fake/ out of the catch-all, so the control routes can be
  // added later and their calls are neither recorded nor answered from the script.
  impl_->server->Post(R"(/(?!fake/).*)", handler);
  impl_->server->Get(R"(/(?!fake/).*)", handler);
  impl_->server->Patch(R"(/(?!fake/).*)", handler);
  // The system picks a free port, so several servers can run at once; it is known before the
  // thread starts.
  port_ = impl_->server->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("quib-fake-https: bind");
  impl_->thread = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
}

// The flag is set under the mutex so that a thread between checking its condition and falling
// asleep cannot miss the notification. Waking the paused and gated replies comes before stop() and
// join(), which would otherwise wait for them to run out their time.
FakeHttps::~FakeHttps() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->gate_changed.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeHttps::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void FakeHttps::trust_in(const std::filesystem::path& pc_dir) const {
  std::filesystem::create_directories(pc_dir / "state");
  // Appends, so roots already in the file, such as another server's, are kept.
  std::ofstream(pc_dir / "state" / "tls-roots.pem", std::ios::binary | std::ios::app)
      << certificate_pem_;
}

void FakeHttps::script(FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->script.push_back(std::move(reply));
}

// Standing replies, the authorisation settings and opened gates stay as they are.
void FakeHttps::clear_script() {
  std::lock_guard lock(impl_->mutex);
  impl_->script.clear();
  impl_->scripted_at.clear();
}

void FakeHttps::script_at(std::string path_prefix, FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted_at.emplace_back(std::move(path_prefix), std::move(reply));
}

// A second call for the same prefix does not replace the first, which goes on answering.
void FakeHttps::answer_at(std::string path_prefix, FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->standing.emplace_back(std::move(path_prefix), std::move(reply));
}

void FakeHttps::set_authorization(Authorization authorization) {
  std::lock_guard lock(impl_->mutex);
  impl_->authorization = std::move(authorization);
}

// These are standing replies, so a test can still make one call fail with script_at, which is
// looked at first. "/token" does not catch "/v1/token", since prefixes are compared from the start
// of the path.
void FakeHttps::enable_account_services() {
  const Json user = {{"kind", "identitytoolkit#VerifyAssertionResponse"},
                     {"localId", kFakeUid},
                     {"email", kFakeEmail},
                     {"displayName", "Ana"},
                     {"idToken", kFakeIdToken},
                     {"refreshToken", kFakeRefreshToken},
                     {"expiresIn", "3600"}};
  answer_at("/token", json_body_reply(Json{{"access_token", "ya29.x"},
                                           {"expires_in", 3599},
                                           {"id_token", kFakeGoogleIdToken}}
                                          .dump()));
  answer_at("/v1/accounts:signInWithIdp", json_body_reply(user.dump()));
  answer_at("/v1/accounts:signUp", json_body_reply(Json{{"idToken", kFakeAnonymousIdToken},
                                                        {"localId", kFakeAnonymousUid},
                                                        {"refreshToken", kFakeAnonymousRefresh}}
                                                       .dump()));
  answer_at("/v1/token", json_body_reply(Json{{"id_token", kFakeFreshIdToken},
                                              {"user_id", kFakeAnonymousUid},
                                              {"refresh_token", "otra"}}
                                             .dump()));
  answer_at("/v1/projects/", json_body_reply("{}"));
}

std::vector<RecordedRequest> FakeHttps::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void FakeHttps::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

// May be called before any request reaches the gate; that request then passes straight through.
void FakeHttps::open_gate(int gate) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->opened[gate] = true;
  }
  impl_->gate_changed.notify_all();
}

bool FakeHttps::waiting_at(int gate) const {
  std::lock_guard lock(impl_->mutex);
  // find() rather than [], so asking about an unknown gate adds no entry.
  auto it = impl_->waiting.find(gate);
  return it != impl_->waiting.end() && it->second > 0;
}

std::vector<std::chrono::steady_clock::time_point> FakeHttps::write_times() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->written;
}

// Returns at once if a request is already held at the gate, and false if none arrives within the
// limit.
bool FakeHttps::wait_for_waiter(int gate, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->gate_changed.wait_for(lock, limit, [&] {
    auto it = impl_->waiting.find(gate);
    return it != impl_->waiting.end() && it->second > 0;
  });
}

void FakeHttps::enable_control_routes() {
  impl_->server->Post("/fake/script", [this](const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions yields a discarded value for malformed text, answered with 400.
    Json value = Json::parse(req.body, nullptr, false);
    if (value.is_discarded()) {
      res.status = 400;
      return;
    }
    try {
      if (value.is_array()) {
        // Items are queued one at a time: if the third is malformed, the first two stay queued
        // although the answer is 400.
        for (const auto& item : value) script(fake_reply_from_json(item));
      } else {
        script(fake_reply_from_json(value));
      }
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(e.what(), "text/plain");
      return;
    }
    res.set_content("{}", "application/json");
  });
  impl_->server->Get("/fake/requests", [this](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    for (const auto& request : requests()) list.push_back(recorded_request_json(request));
    res.set_content(list.dump(), "application/json");
  });
  impl_->server->Post("/fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    clear_script();
    clear_requests();
    res.set_content("{}", "application/json");
  });
}

}  // namespace quib::test
