// HTTPS over WinHTTP in its synchronous mode, on the calling thread: one session, connection and
// request per exchange, all closed when the call ends. WinHTTP verifies the server's certificate
// against what Windows trusts and nothing here turns that off; it follows no redirect, keeps no
// cookie and answers no authentication challenge on its own. Redirects are followed here, and only
// as the request allows. Every wait is given its own receive timeout, the shortest of the idle
// limit, what is left of the whole exchange and the end of the stall window, so that a call never
// outlives its limits by more than one timeout's rounding.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "platform/https.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The most one read takes from WinHTTP: a piece of the body is at most this long.
constexpr std::size_t kReadBytes = 16 * 1024;

OsError https_error(std::uint32_t code) {
  return win_error(code, GetModuleHandleW(L"winhttp.dll"));
}

// The code of https.h that stands for a WinHTTP failure before any status.
std::uint32_t before_status_code(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return winhttp::kTimeout;
    case ERROR_WINHTTP_INVALID_URL:
      return winhttp::kInvalidUrl;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return winhttp::kUnrecognizedScheme;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return winhttp::kNameNotResolved;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return winhttp::kCannotConnect;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return winhttp::kRedirectFailed;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return winhttp::kSecureFailure;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return static_cast<std::uint32_t>(error);
    default:
      // The connection ended, was reset or answered something that is not HTTP.
      return winhttp::kConnectionError;
  }
}

OsError failed_before_status(DWORD error) { return https_error(before_status_code(error)); }

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

bool ascii_equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// An https address as the request will use it.
struct Address {
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring path;  // the path and the query, without the fragment
};

// The scheme of an address ("scheme:" with RFC 3986's letters), or nothing when it has none.
std::optional<std::string_view> scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return url.substr(0, colon);
}

// Reads an address: "https://host[:port]/path". An address that does not read fails with
// kInvalidUrl, another scheme with kUnrecognizedScheme, both before any network access.
OsResult<Address> read_address(std::string_view url) {
  const auto scheme = scheme_of(url);
  if (!scheme || url.substr(scheme->size()).substr(0, 3) != "://") {
    return fail(https_error(winhttp::kInvalidUrl));
  }
  std::string lower(*scheme);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower != "https") return fail(https_error(winhttp::kUnrecognizedScheme));
  // Blanks and control characters would reach the request line as they are.
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return fail(https_error(winhttp::kInvalidUrl));
  }
  const std::wstring text = wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts)) {
    const DWORD error = GetLastError();
    return fail(https_error(error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ? winhttp::kUnrecognizedScheme
                                                                     : winhttp::kInvalidUrl));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail(https_error(winhttp::kUnrecognizedScheme));
  if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) {
    return fail(https_error(winhttp::kInvalidUrl));
  }
  Address address;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  if (parts.lpszUrlPath != nullptr) address.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) address.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The fragment stays with the caller; it is never sent.
  if (const auto hash = address.path.find(L'#'); hash != std::wstring::npos) address.path.resize(hash);
  if (address.path.empty() || address.path.front() != L'/') address.path.insert(0, L"/");
  return address;
}

// The address a Location names, resolved against the address that answered it.
std::string resolve_location(const std::string& current, std::string_view location) {
  if (scheme_of(location)) return std::string(location);
  const auto authority_start = current.find("://") + 3;
  const auto path_start = current.find('/', authority_start);
  const std::string origin = current.substr(0, path_start);
  if (location.starts_with("//")) return current.substr(0, authority_start - 2) + std::string(location);
  if (location.starts_with("/")) return origin + std::string(location);
  std::string path = path_start == std::string::npos ? "/" : current.substr(path_start);
  path.resize(std::min(path.find_first_of("?#"), path.size()));
  if (location.starts_with("?")) return origin + path + std::string(location);
  path.resize(path.rfind('/') + 1);
  return origin + path + std::string(location);
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// How one exchange ended: a reply, or a redirect to follow.
struct Outcome {
  std::optional<HttpsReply> reply;
  std::string location;
  bool see_other = false;  // the redirect was a 303
};

DWORD timeout_ms(milliseconds value) {
  // WinHTTP takes 0 as "no limit": the shortest real wait is one millisecond.
  return static_cast<DWORD>(std::clamp<long long>(value.count(), 1, 0x7FFFFFFF));
}

milliseconds until(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return milliseconds(0);
  // Rounded up, so that a wait never ends before its deadline.
  return std::chrono::ceil<milliseconds>(deadline - now);
}

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != 0;
}

// The receive timeouts of the next wait for data (the status, or a piece of the body).
bool set_receive_timeout(HINTERNET request, milliseconds wait) {
  const DWORD ms = timeout_ms(wait);
  return set_dword(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, ms) &&
         set_dword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, ms);
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

class WindowsHttps final : public Https {
 public:
  OsResult<HttpsReply> send(const HttpsRequest& request, const StatusFn& on_status,
                            const BodyPieceFn& on_piece) override {
    const Address origin = TRY(read_address(request.url));
    for (const auto& header : request.headers) {
      if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value)) {
        return fail(win_error(ERROR_INVALID_PARAMETER));
      }
    }
    const Clock::time_point deadline = Clock::now() + request.limits.total;
    std::string url = request.url;
    Address address = origin;
    bool get = false;
    for (int redirects = 0;; ++redirects) {
      Outcome outcome = TRY(exchange(request, address, get, request.max_redirects > 0, deadline,
                                     on_status, on_piece));
      if (outcome.reply) return *outcome.reply;
      if (redirects >= request.max_redirects) return fail(https_error(winhttp::kRedirectFailed));
      // Only https on the host and port of the request: what it carries goes nowhere else.
      const std::string next = resolve_location(url, outcome.location);
      auto target = read_address(next);
      if (!target || !ascii_equal_ignoring_case(target->host, origin.host) ||
          target->port != origin.port) {
        return fail(https_error(winhttp::kRedirectFailed));
      }
      url = next;
      address = std::move(*target);
      // 303 See Other asks for the result with a GET; the others repeat the request.
      get = get || outcome.see_other;
    }
  }

 private:
  static OsResult<Outcome> exchange(const HttpsRequest& request, const Address& address, bool get,
                                    bool follow, Clock::time_point deadline,
                                    const StatusFn& on_status, const BodyPieceFn& on_piece) {
    const HttpsLimits& limits = request.limits;
    // No agent name: WinHTTP then sends no User-Agent of its own. The proxy is the user's own
    // (the settings' proxy, its script or its discovery); systems before Windows 8.1 lack that
    // form and take the machine's WinHTTP proxy.
    Internet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      session = Internet(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) return fail(failed_before_status(GetLastError()));
    // Resolving, connecting, the TLS handshake and sending the request share the connect limit.
    const DWORD opening = timeout_ms(std::min(limits.connect, until(deadline, Clock::now())));
    if (!WinHttpSetTimeouts(session.get(), static_cast<int>(opening), static_cast<int>(opening),
                            static_cast<int>(opening), static_cast<int>(opening))) {
      return fail(failed_before_status(GetLastError()));
    }
    Internet connection(WinHttpConnect(session.get(), address.host.c_str(), address.port, 0));
    if (!connection) return fail(failed_before_status(GetLastError()));
    const wchar_t* verb = get ? L"GET" : request.method == HttpsMethod::Patch ? L"PATCH" : L"POST";
    Internet handle(WinHttpOpenRequest(connection.get(), verb, address.path.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       WINHTTP_FLAG_SECURE));
    if (!handle) return fail(failed_before_status(GetLastError()));
    HINTERNET r = handle.get();
    // No cookie kept or sent, no credentials offered to a challenge, no connection kept after
    // the exchange, and every redirect comes back here as a status.
    if (!set_dword(r, WINHTTP_OPTION_DISABLE_FEATURE,
                   WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION |
                       WINHTTP_DISABLE_KEEP_ALIVE) ||
        !set_dword(r, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
        // A revoked server certificate is refused like any other bad one.
        !set_dword(r, WINHTTP_OPTION_ENABLE_FEATURE, WINHTTP_ENABLE_SSL_REVOCATION)) {
      return fail(failed_before_status(GetLastError()));
    }
    for (const auto& header : request.headers) {
      const std::wstring line = wide(header.name + ": " + header.value);
      if (!WinHttpAddRequestHeaders(r, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
        return fail(win_error(ERROR_INVALID_PARAMETER));
      }
    }
    const DWORD body_size = get ? 0 : static_cast<DWORD>(request.body.size());
    void* body = get || request.body.empty() ? WINHTTP_NO_REQUEST_DATA
                                             : const_cast<char*>(request.body.data());
    if (!WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, 0)) {
      return fail(failed_before_status(GetLastError()));
    }

    // The status: one wait of at most the idle limit, within the whole exchange's.
    const auto now = Clock::now();
    if (now >= deadline) return fail(https_error(winhttp::kTimeout));
    if (!set_receive_timeout(r, std::min(limits.idle, until(deadline, now))) ||
        !WinHttpReceiveResponse(r, nullptr)) {
      return fail(failed_before_status(GetLastError()));
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(failed_before_status(GetLastError()));
    }
    if (follow && is_redirect(status)) {
      auto location = query_header(r, WINHTTP_QUERY_LOCATION);
      if (location && !location->empty()) {
        // The redirect's own body is of no use: the exchange ends here and the caller goes on.
        return Outcome{std::nullopt, narrow(*location), status == 303};
      }
    }
    HttpsReply reply{static_cast<int>(status), BodyEnd::Complete};
    if (!on_status(reply.status)) {
      reply.end = BodyEnd::Stopped;
      return Outcome{reply, {}, false};
    }
    reply.end = read_body(r, limits, deadline, on_piece);
    return Outcome{reply, {}, false};
  }

  // Hands the body to `on_piece` as it comes, and says how it ended.
  static BodyEnd read_body(HINTERNET r, const HttpsLimits& limits, Clock::time_point deadline,
                           const BodyPieceFn& on_piece) {
    const milliseconds window = limits.stall_window;
    const bool stall_checked = window.count() > 0 && limits.stall_min_bytes > 0;
    // The stall windows follow one another from the status on; each must bring its bytes.
    Clock::time_point window_start = Clock::now();
    std::size_t window_bytes = 0;
    std::size_t body_bytes = 0;
    std::array<char, kReadBytes> buffer{};
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline) return BodyEnd::Late;
      if (stall_checked) {
        while (now - window_start >= window) {
          if (body_bytes - window_bytes < limits.stall_min_bytes) return BodyEnd::Late;
          window_start += window;
          window_bytes = body_bytes;
        }
      }
      Clock::time_point wait_end = std::min(deadline, now + limits.idle);
      if (stall_checked) {
        // A window that has its bytes already can only fail at the end of the next one.
        const bool enough = body_bytes - window_bytes >= limits.stall_min_bytes;
        wait_end = std::min(wait_end, window_start + (enough ? 2 * window : window));
      }
      // Whichever limit ends the wait, a wait that outlasts it leaves the body Late.
      DWORD available = 0;
      if (!set_receive_timeout(r, until(wait_end, now)) || !WinHttpQueryDataAvailable(r, &available)) {
        return GetLastError() == ERROR_WINHTTP_TIMEOUT ? BodyEnd::Late : BodyEnd::Cut;
      }
      if (available == 0) return BodyEnd::Complete;
      DWORD read = 0;
      const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
      if (!WinHttpReadData(r, buffer.data(), wanted, &read)) {
        return GetLastError() == ERROR_WINHTTP_TIMEOUT ? BodyEnd::Late : BodyEnd::Cut;
      }
      if (read == 0) return BodyEnd::Complete;
      if (body_bytes + read > limits.max_body_bytes) return BodyEnd::Oversized;
      body_bytes += read;
      if (!on_piece(std::string_view(buffer.data(), read))) return BodyEnd::Stopped;
    }
  }
};

}  // namespace

std::unique_ptr<Https> make_https() { return std::make_unique<WindowsHttps>(); }

}  // namespace quib::platform::windows
