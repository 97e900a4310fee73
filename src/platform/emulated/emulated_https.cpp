// HTTPS for the emulated PC over libcurl (with OpenSSL): one easy handle per request, driven
// through a multi handle so that the waits for data are bounded to the millisecond by the
// request's limits. The host's trusted roots are used, plus the PEM certificates the PC keeps
// in state/tls-roots.pem (quib-pc tls trust).
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/emulated/emulated_state.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_loopback_only{false};

constexpr std::string_view kLoopbackHost = "127.0.0.1";
constexpr std::string_view kLoopbackOnly =
    "este proceso solo puede conectar con 127.0.0.1";
// The most the extra roots file may hold: a few certificates.
constexpr std::size_t kMaxRootsBytes = 1'048'576;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The scheme and host of an address, or the error that refuses it before any network access.
OsResult<void> check_address(std::string_view address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail(win_error(winhttp::kInvalidUrl));
  const std::string text(address);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return fail(win_error(winhttp::kInvalidUrl));
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return fail(win_error(winhttp::kInvalidUrl));
  }
  const bool https = std::string_view(scheme) == "https";
  curl_free(scheme);
  if (!https) return fail(win_error(winhttp::kUnrecognizedScheme));
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return fail(win_error(winhttp::kInvalidUrl));
  }
  const bool loopback = std::string_view(host) == kLoopbackHost;
  curl_free(host);
  if (g_loopback_only.load() && !loopback) {
    return fail(OsError::own(winhttp::kCannotConnect, std::string(kLoopbackOnly)));
  }
  return {};
}

// The PEM text of the PC's extra roots; empty when there is none (or it is too big to be one).
std::string read_extra_roots(const std::filesystem::path& pc_dir) {
  std::ifstream in(pc_dir / "state" / kTrustedRootsFile, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxRootsBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxRootsBytes) return {};
  return text;
}

// Adds every certificate of the PEM text to the TLS context's trust store (after the host's
// roots, which curl has loaded already). Certificates that do not read are passed over.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
  const auto& pem = *static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return CURLE_OK;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  return CURLE_OK;
}

// What one exchange has seen so far; the callbacks write it on the calling thread.
struct Exchange {
  const StatusFn* on_status = nullptr;
  const BodyPieceFn* on_piece = nullptr;
  CURL* easy = nullptr;
  std::size_t max_body = 0;
  std::size_t body_bytes = 0;
  std::optional<int> status;
  bool stopped = false;
  bool oversized = false;
  // A redirect this exchange may follow: its Location, and the body is then dropped.
  bool follow_redirects = false;
  std::optional<std::string> location;
  std::string pending_location;
  Clock::time_point last_data;
};

bool is_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool starts_with_ignoring_case(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  x.last_data = Clock::now();
  std::string_view line(data, n);
  if (starts_with_ignoring_case(line, "location:")) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    x.pending_location = std::string(value);
    return n;
  }
  // The blank line ends a header block; an interim (1xx) block is followed by another.
  if (line != "\r\n" && line != "\n") return n;
  long code = 0;
  curl_easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || x.status) {
    x.pending_location.clear();
    return n;
  }
  if (x.follow_redirects && is_redirect(code) && !x.pending_location.empty()) {
    // The redirect's own body is of no use: the exchange ends here and the caller goes on.
    x.location = x.pending_location;
    return 0;
  }
  x.status = static_cast<int>(code);
  if (!(*x.on_status)(x.status.value())) {
    x.stopped = true;
    return 0;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  x.last_data = Clock::now();
  if (n == 0) return 0;
  if (x.body_bytes + n > x.max_body) {
    x.oversized = true;
    return 0;
  }
  x.body_bytes += n;
  if (!(*x.on_piece)(std::string_view(data, n))) {
    x.stopped = true;
    return 0;
  }
  return n;
}

// The WinHTTP error that stands for curl's failure before a status.
OsError transport_error(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return win_error(winhttp::kNameNotResolved);
    case CURLE_COULDNT_CONNECT:
      return win_error(winhttp::kCannotConnect);
    case CURLE_OPERATION_TIMEDOUT:
      return win_error(winhttp::kTimeout);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return win_error(winhttp::kSecureFailure);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return win_error(winhttp::kUnrecognizedScheme);
    case CURLE_URL_MALFORMAT:
      return win_error(winhttp::kInvalidUrl);
    default:
      return win_error(winhttp::kConnectionError);
  }
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

// The address a redirect names, resolved against the one that answered it, when it is https on
// the same host and port as `origin`; nothing otherwise.
std::optional<std::string> allowed_redirect(std::string_view origin, std::string_view current,
                                            std::string_view location) {
  std::unique_ptr<CURLU, UrlDeleter> from(curl_url());
  std::unique_ptr<CURLU, UrlDeleter> to(curl_url());
  if (!from || !to) return std::nullopt;
  const std::string origin_text(origin);
  const std::string current_text(current);
  const std::string location_text(location);
  if (curl_url_set(from.get(), CURLUPART_URL, origin_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(to.get(), CURLUPART_URL, current_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Set on a handle that holds an address, a relative Location is resolved against it.
  if (curl_url_set(to.get(), CURLUPART_URL, location_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (url_part(to.get(), CURLUPART_SCHEME) != "https") return std::nullopt;
  if (url_part(to.get(), CURLUPART_HOST) != url_part(from.get(), CURLUPART_HOST)) return std::nullopt;
  if (url_part(to.get(), CURLUPART_PORT) != url_part(from.get(), CURLUPART_PORT)) return std::nullopt;
  return url_part(to.get(), CURLUPART_URL);
}

// How one exchange ended: a reply, a redirect to follow, or a failure before any status.
struct Outcome {
  std::optional<HttpsReply> reply;
  std::optional<std::string> redirect;
  bool see_other = false;  // the redirect was a 303
};

class EmulatedHttps final : public Https {
 public:
  explicit EmulatedHttps(State& state) : state_(state) {}

  OsResult<HttpsReply> send(const HttpsRequest& request, const StatusFn& on_status,
                            const BodyPieceFn& on_piece) override {
    TRY(check_fault(state_, "WinHttpSendRequest"));
    TRY(check_address(request.url));
    for (const auto& header : request.headers) {
      if (has_line_break(header.name) || has_line_break(header.value) || header.name.empty()) {
        return fail(win_error(win::kInvalidParameter));
      }
    }
    global_init();
    const std::string roots = read_extra_roots(state_.pc_dir);
    std::string url = request.url;
    bool get = false;
    for (int redirects = 0;; ++redirects) {
      Outcome outcome = TRY(exchange(request, url, get, request.max_redirects > 0, roots,
                                     on_status, on_piece));
      if (outcome.reply) return *outcome.reply;
      if (redirects >= request.max_redirects) return fail(win_error(winhttp::kRedirectFailed));
      auto next = allowed_redirect(request.url, url, *outcome.redirect);
      if (!next) return fail(win_error(winhttp::kRedirectFailed));
      url = std::move(*next);
      // 303 See Other asks for the result with a GET; the others repeat the request.
      get = get || outcome.see_other;
    }
  }

 private:
  OsResult<Outcome> exchange(const HttpsRequest& request, const std::string& url, bool get,
                             bool follow, const std::string& roots, const StatusFn& on_status,
                             const BodyPieceFn& on_piece) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return fail(win_error(8));

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown != nullptr) {
        (void)headers.release();
        headers.reset(grown);
      }
    };
    for (const auto& header : request.headers) add_header(header.name + ": " + header.value);
    // No "Expect: 100-continue" round trip before the body.
    add_header("Expect:");

    Exchange x;
    x.on_status = &on_status;
    x.on_piece = &on_piece;
    x.easy = easy.get();
    x.max_body = request.limits.max_body_bytes;
    x.follow_redirects = follow;

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The loopback address never goes through a proxy of the host's environment.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    if (get) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      if (request.method == HttpsMethod::Patch) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PATCH");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    if (!roots.empty()) {
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&roots));
    }
    curl_multi_add_handle(multi.get(), e);

    // The network's own time: the limits are real durations, whatever clock a test fixed.
    const auto start = Clock::now();
    x.last_data = start;
    // The span of the stall check, from the status on, and the body's size when it began.
    std::optional<Clock::time_point> window_start;
    std::size_t window_bytes = 0;
    const auto window = request.limits.stall_window;
    bool late = false;
    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        break;
      }
      const auto now = Clock::now();
      auto deadline = std::min(start + request.limits.total, x.last_data + request.limits.idle);
      if (window.count() > 0 && x.status) {
        if (!window_start) {
          window_start = now;
          window_bytes = x.body_bytes;
        } else if (now - *window_start >= window) {
          if (x.body_bytes - window_bytes < request.limits.stall_min_bytes) {
            late = true;
            break;
          }
          window_start = now;
          window_bytes = x.body_bytes;
        }
        deadline = std::min(deadline, *window_start + window);
      }
      if (now >= deadline) {
        late = true;
        break;
      }
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)),
                      nullptr);
    }
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    curl_multi_remove_handle(multi.get(), e);

    if (x.location) return Outcome{std::nullopt, x.location, code == 303};
    if (!x.status) {
      if (x.stopped) return fail(win_error(winhttp::kConnectionError));
      if (late) return fail(win_error(winhttp::kTimeout));
      if (result == CURLE_OK) {
        // A reply without a header block of its own (curl answers an HTTP/0.9 body so).
        return fail(win_error(winhttp::kConnectionError));
      }
      return fail(transport_error(result));
    }
    HttpsReply reply{*x.status, BodyEnd::Complete};
    if (x.stopped) {
      reply.end = BodyEnd::Stopped;
    } else if (x.oversized) {
      reply.end = BodyEnd::Oversized;
    } else if (late || result == CURLE_OPERATION_TIMEDOUT) {
      reply.end = BodyEnd::Late;
    } else if (result != CURLE_OK) {
      reply.end = BodyEnd::Cut;
    }
    return Outcome{reply, std::nullopt, false};
  }

  State& state_;
};

}  // namespace

void allow_https_to_loopback_only() { g_loopback_only.store(true); }

std::unique_ptr<Https> make_https(State& state) { return std::make_unique<EmulatedHttps>(state); }

}  // namespace quib::platform::emulated
