// HTTPS requests (WinHTTP on Windows): a POST or PATCH whose reply's status comes first and
// whose body then arrives piece by piece, as the server sends it. Only https addresses; the
// server's certificate is always verified; redirects are followed only where a request allows
// them, and only to https on the same host; no cookie is kept; every wait, the whole exchange,
// the pace of the body and its size are bounded. No connection outlives its call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quib::platform {

// The WinHTTP errors of an exchange that ends before a status arrives.
namespace winhttp {
inline constexpr std::uint32_t kTimeout = 12002;             // a wait outlasted its limit
inline constexpr std::uint32_t kInvalidUrl = 12005;          // the address does not read
inline constexpr std::uint32_t kUnrecognizedScheme = 12006;  // not an https address
inline constexpr std::uint32_t kNameNotResolved = 12007;
inline constexpr std::uint32_t kCannotConnect = 12029;
inline constexpr std::uint32_t kConnectionError = 12030;     // the connection ended or failed
inline constexpr std::uint32_t kRedirectFailed = 12156;      // a redirect not allowed, or too many
inline constexpr std::uint32_t kSecureFailure = 12175;       // TLS: an untrusted certificate, …
}  // namespace winhttp

struct HttpsLimits {
  std::chrono::milliseconds connect{10'000};  // opening the connection, TLS included
  std::chrono::milliseconds idle{60'000};     // each wait for data: for the status, then between
                                              // two pieces of the body
  std::chrono::milliseconds total{180'000};   // the whole exchange
  std::size_t max_body_bytes = 1'048'576;
  // A slow body: from the status on, each span of `stall_window` must bring at least
  // `stall_min_bytes` bytes, else the body ends Late. A zero window checks nothing.
  std::chrono::milliseconds stall_window{0};
  std::size_t stall_min_bytes = 0;
};

enum class HttpsMethod { Post, Patch };

struct HttpsHeader {
  std::string name;
  std::string value;
};

struct HttpsRequest {
  std::string url;  // "https://host[:port]/path"
  std::vector<HttpsHeader> headers;
  std::string body;
  HttpsLimits limits{};
  HttpsMethod method = HttpsMethod::Post;
  // How many redirects (301, 302, 303, 307, 308 with a Location) are followed. Each goes to an
  // https address on the same host and port, with the same method, headers and body (303: a
  // GET without a body); any other target, or one more redirect, fails with kRedirectFailed, so
  // that nothing the request carries reaches another server.
  int max_redirects = 0;
};

// How the body of a reply ended.
enum class BodyEnd {
  Complete,   // the server sent all of it
  Stopped,    // the caller stopped reading
  Cut,        // the connection ended or failed before the body's end
  Late,       // a wait for data, or the whole exchange, outlasted its limit
  Oversized,  // more than max_body_bytes came; nothing beyond the limit was given
};

struct HttpsReply {
  int status = 0;
  BodyEnd end = BodyEnd::Complete;
};

// Receives the status once, before any piece; false stops the exchange (BodyEnd::Stopped).
using StatusFn = std::function<bool(int status)>;
// Receives each piece of the body (never empty) in order; false stops reading
// (BodyEnd::Stopped).
using BodyPieceFn = std::function<bool(std::string_view piece)>;

class Https {
 public:
  virtual ~Https() = default;
  // Sends `request.body` by the request's method with the headers given (nothing else of the
  // caller's, no cookie) and hands the reply's status and body to the callbacks on the calling
  // thread. Without max_redirects a redirect status is a status like any other; with it, only
  // the last reply reaches the callbacks. Fails before a status arrives: an address that
  // does not read (kInvalidUrl) or is not https (kUnrecognizedScheme), a header with a line
  // break (87), the name not resolved, the connection refused, TLS failing (an untrusted
  // certificate), a limit reached while waiting (kTimeout), or a redirect it may not follow
  // (kRedirectFailed). After the status the reply says how the body ended; it never fails then.
  virtual OsResult<HttpsReply> send(const HttpsRequest& request, const StatusFn& on_status,
                                    const BodyPieceFn& on_piece) = 0;
};

}  // namespace quib::platform
