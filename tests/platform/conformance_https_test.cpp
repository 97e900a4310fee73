// The HTTPS client of the platform, through quib::os() only, on the test machine of each
// backend, against the local TLS test server: the status before the body's pieces as they
// come, the ways a body ends (complete, stopped, cut, late for each limit, oversized), the
// redirects a request may follow and those it may not, the addresses and certificates it
// refuses, and what it sends.
//
// On Linux the server runs in the test process and the emulated PC trusts its certificate. On
// Windows it is the rig's quib-fake-https, a process of the host (scripts/wine-env.sh), scripted
// over its control routes; each case adds its certificate to the machine's trusted roots, as an
// administrator would, and the program trusts it the way it trusts any root of Windows. Every
// test process shares that server, so the cases there take turns through a machine-wide mutex.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_machine.h"

#if defined(_WIN32)
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdlib>

#include "base/base64.h"
#else
#include "support/fake_https.h"
#include "support/test_pc.h"
#endif

namespace quib {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using platform::BodyEnd;
using platform::HttpsLimits;
using platform::HttpsMethod;
using platform::HttpsRequest;
namespace winhttp = platform::winhttp;

}  // namespace
}  // namespace quib

namespace quib::platform {
void PrintTo(BodyEnd end, std::ostream* out) {
  constexpr const char* kNames[] = {"Complete", "Stopped", "Cut", "Late", "Oversized"};
  *out << kNames[static_cast<int>(end)];
}
}  // namespace quib::platform

namespace quib {
namespace {

// A request as the server saw it; header names lower-cased.
struct Seen {
  std::string method;
  std::string path;
  std::string body;
  std::map<std::string, std::string> headers;
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

#if defined(_WIN32)

// The rig's server, "https://localhost:PORT|<its certificate, DER in base64>", and one whose
// certificate nothing trusts.
constexpr const char* kServerVariable = "QUIB_TEST_HTTPS";
constexpr const char* kUntrustedVariable = "QUIB_TEST_UNTRUSTED_HTTPS";
constexpr const wchar_t* kSubject = L"quib-fake-https";

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

std::wstring wide_ascii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Puts the certificate into the machine's trusted roots, and takes out the ones earlier runs
// of the rig left there (each run's server makes a new one).
std::optional<std::string> trust(const std::vector<std::uint8_t>& der) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) return "CertOpenStore: " + std::to_string(GetLastError());
  // Matched by their whole simple name: a search by subject text matches far more under Wine.
  std::vector<PCCERT_CONTEXT> stale;
  PCCERT_CONTEXT found = nullptr;
  while ((found = CertEnumCertificatesInStore(store, found)) != nullptr) {
    wchar_t name[64] = {};
    CertGetNameStringW(found, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 64);
    const bool same = found->cbCertEncoded == der.size() &&
                      std::equal(der.begin(), der.end(), found->pbCertEncoded);
    if (std::wstring_view(name) == kSubject && !same) {
      stale.push_back(CertDuplicateCertificateContext(found));
    }
  }
  for (PCCERT_CONTEXT old : stale) CertDeleteCertificateFromStore(old);
  // Opened again: under Wine a root added through the handle that deleted others is not
  // trusted by the chains built afterwards.
  CertCloseStore(store, 0);
  store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  std::optional<std::string> error;
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING,
                                        nullptr)) {
    error = "CertAddEncodedCertificateToStore: " + std::to_string(GetLastError());
  }
  CertCloseStore(store, 0);
  return error;
}

class Server {
 public:
  Server() {
    const char* value = std::getenv(kServerVariable);
    if (value == nullptr) {
      problem_ = std::string("the rig started no quib-fake-https (") + kServerVariable + " unset)";
      return;
    }
    const std::string text = value;
    const auto bar = text.find('|');
    base_url_ = text.substr(0, bar);
    const auto colon = base_url_.rfind(':');
    host_ = wide_ascii(base_url_.substr(base_url_.find("://") + 3, colon - base_url_.find("://") - 3));
    port_ = std::stoi(base_url_.substr(colon + 1));
    auto der = base64::decode(bar == std::string::npos ? "" : text.substr(bar + 1));
    if (!der || der->empty()) {
      problem_ = std::string(kServerVariable) + " holds no certificate";
      return;
    }
    // Every test process shares the server: one case at a time scripts it.
    turn_ = CreateMutexW(nullptr, FALSE, L"Local\\quib-tests-fake-https");
    if (turn_ != nullptr) WaitForSingleObject(turn_, INFINITE);
    if (auto failed = trust(*der)) {
      problem_ = "the test CA could not be made a trusted root: " + *failed;
      return;
    }
    if (!control(L"POST", L"/fake/reset", "")) {
      problem_ = "the rig's server does not answer its control routes over WinHTTP (error " +
                 std::to_string(last_control_error_) + ")";
    }
  }
  ~Server() {
    if (turn_ != nullptr) {
      ReleaseMutex(turn_);
      CloseHandle(turn_);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Why the cases cannot run here, when they cannot.
  const std::optional<std::string>& problem() const { return problem_; }
  std::string base_url() const { return base_url_; }

  void script(const Json& reply) {
    EXPECT_TRUE(control(L"POST", L"/fake/script", reply.dump())) << last_control_error_;
  }
  void clear() { EXPECT_TRUE(control(L"POST", L"/fake/reset", "")) << last_control_error_; }
  std::vector<Seen> requests() {
    std::vector<Seen> seen;
    auto body = control(L"GET", L"/fake/requests", "");
    EXPECT_TRUE(body) << last_control_error_;
    if (!body) return seen;
    for (const auto& item : Json::parse(*body)) {
      Seen one{item["method"].get<std::string>(), item["path"].get<std::string>(),
               item["body"].get<std::string>(), {}};
      for (const auto& [name, value] : item["headers"].items()) {
        one.headers.emplace(lower(name), value.get<std::string>());
      }
      seen.push_back(std::move(one));
    }
    return seen;
  }

 private:
  // One request to the server's control routes through WinHTTP itself, kept apart from the
  // client under test; the reply's body when the status is 200.
  std::optional<std::string> control(const wchar_t* verb, const wchar_t* path,
                                     const std::string& body) {
    Internet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    Internet connection(session ? WinHttpConnect(session.get(), host_.c_str(),
                                                 static_cast<INTERNET_PORT>(port_), 0)
                                : nullptr);
    Internet request(connection ? WinHttpOpenRequest(connection.get(), verb, path, nullptr,
                                                     WINHTTP_NO_REFERER,
                                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                     WINHTTP_FLAG_SECURE)
                                : nullptr);
    void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    const auto size = static_cast<DWORD>(body.size());
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!request || !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr) ||
        !WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
      last_control_error_ = GetLastError();
      return std::nullopt;
    }
    std::string reply;
    char buffer[4096];
    DWORD read = 0;
    while (WinHttpReadData(request.get(), buffer, sizeof buffer, &read) && read > 0) {
      reply.append(buffer, read);
    }
    if (status != 200) {
      last_control_error_ = status;
      return std::nullopt;
    }
    return reply;
  }

  std::string base_url_;
  std::wstring host_;
  int port_ = 0;
  HANDLE turn_ = nullptr;
  std::optional<std::string> problem_;
  DWORD last_control_error_ = 0;
};

std::optional<std::string> untrusted_base_url() {
  const char* value = std::getenv(kUntrustedVariable);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

#else

class Server {
 public:
  explicit Server(const std::filesystem::path& pc_dir) { fake_.trust_in(pc_dir); }
  const std::optional<std::string>& problem() const { return problem_; }
  std::string base_url() const { return fake_.base_url(); }
  void script(const Json& reply) { fake_.script(test::fake_reply_from_json(reply)); }
  void clear() {
    fake_.clear_script();
    fake_.clear_requests();
  }
  std::vector<Seen> requests() const {
    std::vector<Seen> seen;
    for (const auto& request : fake_.requests()) {
      Seen one{request.method, request.path, request.body, {}};
      for (const auto& [name, value] : request.headers) one.headers.emplace(lower(name), value);
      seen.push_back(std::move(one));
    }
    return seen;
  }

 private:
  test::FakeHttps fake_;
  std::optional<std::string> problem_;
};

#endif

// Whether the test runs under Wine (its ntdll names its version).
bool under_wine() {
#if defined(_WIN32)
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

struct Received {
  std::vector<int> statuses;
  std::vector<std::string> pieces;
  bool piece_before_status = false;
  std::string body() const {
    std::string all;
    for (const auto& piece : pieces) all += piece;
    return all;
  }
};

enum class Reader { ReadsAll, StopsAtTheStatus, StopsAfterOnePiece };

OsResult<platform::HttpsReply> send(const HttpsRequest& request, Received& got,
                                    Reader reader = Reader::ReadsAll) {
  return os().https().send(
      request,
      [&](int status) {
        got.statuses.push_back(status);
        return reader != Reader::StopsAtTheStatus;
      },
      [&](std::string_view piece) {
        if (got.statuses.empty()) got.piece_before_status = true;
        got.pieces.emplace_back(piece);
        return reader != Reader::StopsAfterOnePiece;
      });
}

// Replies in the server's script form.
Json stream(std::vector<std::string> lines) { return {{"stream", std::move(lines)}}; }
Json status_reply(int status, Json headers = Json::object()) {
  return {{"status", status},
          {"contentType", "text/plain"},
          {"headers", std::move(headers)},
          {"steps", {{{"bytes", "respuesta de prueba " + std::to_string(status)}}}}};
}
// "uno\n", then `count` blanks, one every `every`, then the end.
Json slow_body(int count, std::chrono::milliseconds every) {
  Json steps = Json::array({{{"bytes", "uno\n"}}});
  for (int i = 0; i < count; ++i) steps.push_back({{"bytes", " "}, {"pauseMs", every.count()}});
  return {{"steps", steps}};
}

class HttpsConformance : public testing::Test {
 protected:
#if defined(_WIN32)
  HttpsConformance() = default;
#else
  HttpsConformance() : server_(machine_.pc().dir()) {}
#endif
  void SetUp() override {
    if (server_.problem()) GTEST_SKIP() << *server_.problem();
  }
  std::string url(std::string_view path = "/v1/chat/completions") const {
    return server_.base_url() + std::string(path);
  }
  HttpsRequest request(std::string address, HttpsLimits limits = {}) const {
    return HttpsRequest{std::move(address), {}, "{\"a\":1}", limits};
  }

  test::TestMachine machine_;
  Server server_;
};

TEST_F(HttpsConformance, HowABodyEnds) {
  HttpsLimits limits;
  // Short enough for the stall and the slow bodies, long enough for a loaded machine's
  // handshake.
  limits.idle = 1s;
  limits.total = 2500ms;
  limits.max_body_bytes = 1000;
  HttpsLimits stall_limits = limits;
  stall_limits.total = 20s;
  stall_limits.stall_window = 500ms;
  stall_limits.stall_min_bytes = 100;
  HttpsLimits pace_limits = stall_limits;
  pace_limits.stall_min_bytes = 4;
  struct Case {
    const char* name;
    Json reply;
    int status;
    BodyEnd end;
    std::string body;
    Reader reader = Reader::ReadsAll;
    std::optional<HttpsLimits> limits = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"complete", stream({"uno\n", "dos\n"}), 200, BodyEnd::Complete, "uno\ndos\n"},
      {"an error status is a status", status_reply(503), 503, BodyEnd::Complete,
       "respuesta de prueba 503"},
      {"a redirect is not followed",
       status_reply(302, {{"Location", url("/otra")}}), 302, BodyEnd::Complete,
       "respuesta de prueba 302"},
      {"stopped at the status", stream({"uno\n"}), 200, BodyEnd::Stopped, "",
       Reader::StopsAtTheStatus},
      {"stopped by the reader", stream({"uno\n", "dos\n"}), 200, BodyEnd::Stopped, "uno\n",
       Reader::StopsAfterOnePiece},
      // A blank every 100 ms keeps the idle limit, but not the whole exchange's (4 s > 2.5 s)
      // nor the stall window's pace (5 bytes in 500 ms < 100).
      {"a slow body beyond the whole limit", slow_body(40, 100ms), 200, BodyEnd::Late, "uno\n"},
      {"a slow body below the pace", slow_body(40, 100ms), 200, BodyEnd::Late, "uno\n",
       Reader::ReadsAll, stall_limits},
      // 25 bytes in each window of 500 ms, for more than two windows.
      {"a body that keeps the pace", slow_body(60, 20ms), 200, BodyEnd::Complete,
       "uno\n" + std::string(60, ' '), Reader::ReadsAll, pace_limits},
      // The second piece comes on its own, so that it is the one that goes beyond the limit.
      {"oversized",
       {{"steps", {{{"bytes", std::string(600, 'a')}},
                   {{"bytes", std::string(600, 'b')}, {"pauseMs", 100}}}}},
       200, BodyEnd::Oversized, std::string(600, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear();
    server_.script(c.reply);
    Received got;
    auto reply = send(request(url(), c.limits.value_or(limits)), got, c.reader);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->end, c.end);
    EXPECT_EQ(got.statuses, std::vector<int>{c.status});
    EXPECT_FALSE(got.piece_before_status);
    std::string body = got.body();
    // A slow body's blanks come after its line for as long as the limits let them.
    if (c.reply.contains("steps") && c.end == BodyEnd::Late) body.erase(body.find_last_not_of(' ') + 1);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(server_.requests().size(), 1u);
  }
}

// A body whose connection ends early, or that stalls after its first piece beyond the idle
// limit. Wine 8's WinHTTP takes a chunked body closed before its last chunk for a whole one, and
// hands out no piece of a chunked body until the next chunk begins (a stall then fails the
// read without a timeout), so the cases run on Windows and the emulated PC only.
TEST_F(HttpsConformance, ABodyCutOffOrStalledEndsCutOrLate) {
  if (under_wine()) {
    GTEST_SKIP() << "Wine 8's WinHTTP ends a chunked body cut before its last chunk as complete, "
                    "and gives a piece only when the next chunk begins";
  }
  HttpsLimits limits;
  limits.idle = 1s;
  limits.total = 20s;
  struct Case {
    const char* name;
    Json reply;
    BodyEnd end;
  };
  const std::vector<Case> cases = {
      {"closed early", {{"steps", {{{"bytes", "uno\n"}}}}, {"end", "close"}}, BodyEnd::Cut},
      {"a stall beyond the idle limit",
       {{"steps", {{{"bytes", "uno\n"}}, {{"bytes", "dos\n"}, {"pauseMs", 3000}}}}},
       BodyEnd::Late},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear();
    server_.script(c.reply);
    Received got;
    auto reply = send(request(url(), limits), got);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->end, c.end);
    EXPECT_EQ(got.body(), "uno\n");
  }
}

TEST_F(HttpsConformance, SendsTheMethodWithItsHeadersAndNothingElse) {
  for (auto [method, verb] : {std::pair{HttpsMethod::Post, "POST"}, {HttpsMethod::Patch, "PATCH"}}) {
    SCOPED_TRACE(verb);
    server_.clear();
    server_.script(stream({"ok"}));
    HttpsRequest sent = request(url());
    sent.method = method;
    sent.headers = {{"Content-Type", "application/json"}, {"X-Marca", "valor"}};
    Received got;
    auto reply = send(sent, got);
    ASSERT_TRUE(reply) << reply.error().text();
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, verb);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].body, "{\"a\":1}");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("x-marca"), "valor");
    EXPECT_EQ(requests[0].header("cookie"), std::nullopt);
    EXPECT_EQ(requests[0].header("expect"), std::nullopt);
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  }
}

TEST_F(HttpsConformance, FollowsOnlyTheRedirectsARequestAllows) {
  // Another port of the same host: nothing listens there, and nothing may be sent there.
  auto elsewhere = os().loopback().listen();
  ASSERT_TRUE(elsewhere) << elsewhere.error().text();
  const std::string base = server_.base_url();
  const std::string port = base.substr(base.rfind(':'));
  const std::string host = base.substr(0, base.rfind(':'));
  const std::string other_port = host + ":" + std::to_string((*elsewhere)->port());
  // The same machine by its other name.
  const std::string other_host =
      host == "https://localhost" ? "https://127.0.0.1" : "https://localhost";
  const std::string address = host.substr(std::string("https://").size());
  auto redirect = [](int status, const std::string& location) {
    return status_reply(status, {{"Location", location}, {"Set-Cookie", "sesion=1"}});
  };
  struct Case {
    const char* name;
    std::vector<Json> replies;
    std::optional<std::uint32_t> error;  // else the final reply: 200, "listo"
    std::vector<std::string> methods;    // of the requests the server saw, in order
    std::vector<std::string> paths;
  };
  const Json done = stream({"listo"});
  const std::vector<Case> cases = {
      {"307 repeats the request", {redirect(307, url("/otra?x=1")), done}, std::nullopt,
       {"POST", "POST"}, {"/v1/chat/completions", "/otra"}},
      {"303 asks with a GET", {redirect(303, "/resultado"), done}, std::nullopt, {"POST", "GET"},
       {"/v1/chat/completions", "/resultado"}},
      {"a relative address", {redirect(308, "otra"), done}, std::nullopt, {"POST", "POST"},
       {"/v1/chat/completions", "/v1/chat/otra"}},
      {"two redirects", {redirect(302, "/una"), redirect(301, "/dos"), done}, std::nullopt,
       {"POST", "POST", "POST"}, {"/v1/chat/completions", "/una", "/dos"}},
      {"one redirect too many",
       {redirect(302, "/una"), redirect(302, "/dos"), redirect(302, "/tres"), done},
       winhttp::kRedirectFailed, {"POST", "POST", "POST"},
       {"/v1/chat/completions", "/una", "/dos"}},
      {"to another port", {redirect(307, other_port + "/v1"), done}, winhttp::kRedirectFailed,
       {"POST"}, {"/v1/chat/completions"}},
      {"to another host", {redirect(307, other_host + port + "/v1"), done},
       winhttp::kRedirectFailed, {"POST"}, {"/v1/chat/completions"}},
      {"to http", {redirect(307, "http://" + address + port + "/v1"), done},
       winhttp::kRedirectFailed, {"POST"}, {"/v1/chat/completions"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear();
    for (const auto& reply : c.replies) server_.script(reply);
    HttpsRequest sent = request(url());
    sent.headers = {{"X-Marca", "valor"}};
    sent.max_redirects = 2;
    Received got;
    auto reply = send(sent, got);
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().code, *c.error) << reply.error().text();
      EXPECT_TRUE(got.statuses.empty());
    } else {
      ASSERT_TRUE(reply) << reply.error().text();
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->end, BodyEnd::Complete);
      // Only the last reply reaches the reader.
      EXPECT_EQ(got.statuses, std::vector<int>{200});
      EXPECT_EQ(got.body(), "listo");
    }
    auto requests = server_.requests();
    std::vector<std::string> methods;
    std::vector<std::string> paths;
    for (const auto& seen : requests) {
      methods.push_back(seen.method);
      paths.push_back(seen.path);
      // What the request carries goes along; what the server set does not come back.
      EXPECT_EQ(seen.header("x-marca"), "valor");
      EXPECT_EQ(seen.header("cookie"), std::nullopt);
      EXPECT_EQ(seen.body, seen.method == "GET" ? "" : "{\"a\":1}");
    }
    EXPECT_EQ(methods, c.methods);
    EXPECT_EQ(paths, c.paths);
  }
}

// A listener that never accepts answers no TLS handshake: the connect limit ends the wait.
// Under Wine 8 WinHTTP waits for the handshake whatever its timeouts say.
TEST_F(HttpsConformance, AHandshakeNeverAnsweredOutlastsTheConnectLimit) {
  if (under_wine()) GTEST_SKIP() << "Wine 8's WinHTTP does not bound the TLS handshake by its timeouts";
  auto silent = os().loopback().listen();
  ASSERT_TRUE(silent) << silent.error().text();
  HttpsLimits quick;
  quick.connect = 300ms;
  quick.idle = 300ms;
  Received got;
  auto reply = send(request("https://127.0.0.1:" + std::to_string((*silent)->port()) + "/v1", quick), got);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, winhttp::kTimeout) << reply.error().text();
  EXPECT_TRUE(got.statuses.empty());
}

TEST_F(HttpsConformance, FailuresBeforeAStatus) {
  // A listener closed again leaves its port with nobody listening.
  const int closed_port = [] {
    auto listener = os().loopback().listen();
    return listener ? (*listener)->port() : 0;
  }();
  ASSERT_NE(closed_port, 0);
#if defined(_WIN32)
  const std::optional<std::string> untrusted = untrusted_base_url();
  // A name of the reserved domain that resolves nowhere.
  const std::uint32_t unreachable = winhttp::kNameNotResolved;
#else
  test::FakeHttps untrusted_server;
  const std::optional<std::string> untrusted = untrusted_server.base_url();
  // The test binary reaches no host but 127.0.0.1.
  const std::uint32_t unreachable = winhttp::kCannotConnect;
#endif
  struct Case {
    std::string url;
    std::uint32_t code;
  };
  std::vector<Case> cases = {
      {"http" + url().substr(5), winhttp::kUnrecognizedScheme},
      {"ftp://127.0.0.1/v1", winhttp::kUnrecognizedScheme},
      {"no es una dirección", winhttp::kInvalidUrl},
      {"https://", winhttp::kInvalidUrl},
      {"https://127.0.0.1:" + std::to_string(closed_port) + "/v1", winhttp::kCannotConnect},
      {"https://ejemplo.invalid/v1", unreachable},
  };
  if (untrusted) cases.push_back({*untrusted + "/v1", winhttp::kSecureFailure});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Received got;
    auto reply = send(request(c.url), got);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, c.code) << reply.error().text();
    EXPECT_TRUE(got.statuses.empty());
  }
  EXPECT_TRUE(server_.requests().empty());
#if !defined(_WIN32)
  EXPECT_TRUE(untrusted_server.requests().empty());
#endif

  HttpsRequest refused = request(url());
  refused.headers = {{"X-Marca", "a\r\nCookie: b"}};
  Received got;
  auto sent = send(refused, got);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, win::kInvalidParameter);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quib
