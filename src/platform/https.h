// HTTPS requests (WinHTTP on Windows): a POST whose reply's status comes first and whose body
// then arrives piece by piece, as the server sends it. Only https addresses; the server's
// certificate is always verified; redirects are never followed and no cookie is kept; every
// wait, the whole exchange and the body's size are bounded. No connection outlives its call.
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
inline constexpr std::uint32_t kSecureFailure = 12175;       // TLS: an untrusted certificate, …
}  // namespace winhttp

struct HttpsLimits {
  std::chrono::milliseconds connect{10'000};  // opening the connection, TLS included
  std::chrono::milliseconds idle{60'000};     // each wait for data: for the status, then between
                                              // two pieces of the body
  std::chrono::milliseconds total{180'000};   // the whole exchange
  std::size_t max_body_bytes = 1'048'576;
};

struct HttpsHeader {
  std::string name;
  std::string value;
};

struct HttpsRequest {
  std::string url;  // "https://host[:port]/path"
  std::vector<HttpsHeader> headers;
  std::string body;
  HttpsLimits limits{};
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
  // Sends a POST of `request.body` with the headers given (nothing else of the caller's, no
  // cookie) and hands the reply's status and body to the callbacks on the calling thread. A
  // redirect status is a status like any other. Fails before a status arrives: an address that
  // does not read (kInvalidUrl) or is not https (kUnrecognizedScheme), a header with a line
  // break (87), the name not resolved, the connection refused, TLS failing (an untrusted
  // certificate), or a limit reached while waiting (kTimeout). After the status the reply says
  // how the body ended; it never fails then.
  virtual OsResult<HttpsReply> post(const HttpsRequest& request, const StatusFn& on_status,
                                    const BodyPieceFn& on_piece) = 0;
};

}  // namespace quib::platform
