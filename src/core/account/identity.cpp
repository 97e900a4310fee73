// The identity calls over the platform's HTTPS client.
#include "core/account/identity.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/json/json_out.h"
#include "platform/platform.h"

namespace quib::account {

namespace {

// Keeps a long error page from filling the message shown: the status and the start of the body are
// enough to tell failures apart.
constexpr std::size_t kErrorBodyChars = 200;
constexpr std::string_view kHex = "0123456789ABCDEF";

// The characters that RFC 3986 lets stand unescaped. The ranges are spelled out so that the locale
// plays no part and bytes from 0x80 up are escaped.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Accepts both letter cases, and -1 marks a character that is not a hexadecimal digit.
// percent_decode tests for it before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Differs from percent_encode in the space alone, which a form writes as '+'. A real '+' becomes
// %2B, so the two stay distinct: "a b+c" gives "a+b%2Bc".
std::string form_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Without the cast, a byte from 0x80 up could be negative where char is signed, and the shift
    // below would index outside kHex.
    const auto u = static_cast<unsigned char>(c);
    if (u == ' ') {
      out += '+';
    } else if (unreserved(u)) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// Only a 2xx answers a call; a redirect that was not followed answers nothing.
bool accepted(int status) { return status >= 200 && status < 300; }

// Filling the transport member selects the no-connection wording in account_service_error. The
// status 0 and the empty body beside it are not looked at.
std::string transport_text(std::string description) {
  return account_service_error(FailedCall{std::move(description), 0, {}});
}

// read_firebase_user refers to these names by position, so a change of order here must be made
// there too.
constexpr std::array<std::string_view, 6> kFirebaseUserFields{
    "localId", "email", "displayName", "photoUrl", "idToken", "refreshToken"};

// The text member `key` of a JSON object, or nothing.
std::optional<std::string> text_member(const nlohmann::ordered_json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string account_service_error(const FailedCall& call) {
  if (call.transport) return fmt::format(fmt::runtime(kNoConnection), *call.transport);
  // Invalid bytes are replaced before the cut, so the 200 characters are counted on valid UTF-8
  // and the cut does not split one.
  const std::string body = text::take_chars(text::replace_invalid_utf8(call.body), kErrorBodyChars);
  return fmt::format(fmt::runtime(kServiceError), call.status, body);
}

// For parts of a URL, where a space must be %20: "a b/c" gives "a%20b%2Fc". It works byte by byte,
// so ñ becomes %C3%B1.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (unreserved(u)) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// Reverses both encoders, since it reads '+' as a space as well as the % escapes. A % without two
// hexadecimal digits after it is kept as it stands, so "100%" and "%zz" come back unchanged.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // For "%C3" the digits are 12 and 3, and 12 * 16 + 3 = 195, the byte 0xC3. The index then
      // skips the two digits, and the loop's own step passes the %.
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Validity is checked on the complete bytes, because one character may be spread over several
  // escapes, as in %C3%B1.
  return text::replace_invalid_utf8(bytes);
}

std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // A pair adds at least its '=', so out is empty only before the first one and no separator
    // leads the text.
    if (!out.empty()) out += '&';
    out += form_value(name);
    out += '=';
    out += form_value(value);
  }
  return out;
}

Result<CallReply, std::string> account_call(const Deployment& deployment, const std::string& url,
                                            platform::HttpsMethod method, BodyKind kind,
                                            std::string body,
                                            std::optional<std::string_view> bearer,
                                            ReplyNeed need) {
  platform::HttpsRequest request;
  request.url = url;
  request.method = method;
  request.headers.push_back({"Content-Type", kind == BodyKind::Form
                                                 ? "application/x-www-form-urlencoded"
                                                 : "application/json"});
  if (bearer) request.headers.push_back({"Authorization", fmt::format("Bearer {}", *bearer)});
  request.body = std::move(body);
  request.limits = deployment.timing.https;
  request.max_redirects = deployment.timing.max_redirects;
  CallReply reply;
  // The two callbacks fill reply while the call runs. The status is recorded before the decision
  // to stop, because it is tested again after the send. With ReplyNeed::Status a refusal is still
  // read in full, since its body goes into the error text.
  auto sent = os().https().send(
      request,
      [&](int status) {
        reply.status = status;
        // A 2xx is all a caller that needs the status learns from the reply: reading stops.
        return !(need == ReplyNeed::Status && accepted(status));
      },
      [&](std::string_view piece) {
        reply.body.append(piece);
        return true;
      });
  if (!sent) return tl::make_unexpected(transport_text(sent.error().text()));
  switch (sent->end) {
    case platform::BodyEnd::Complete:
    // With these callbacks a stop comes from the status one, on a 2xx whose body nobody needs, so
    // it counts as a finished call.
    case platform::BodyEnd::Stopped:
      break;
    case platform::BodyEnd::Cut:
      // A cut or stalled body arrives without a failed send, so a WinHTTP error code is supplied
      // here to word it like the other transport failures.
      return tl::make_unexpected(
          transport_text(OsError{platform::winhttp::kConnectionError, "conexión cortada"}.text()));
    case platform::BodyEnd::Late:
      return tl::make_unexpected(
          transport_text(OsError{platform::winhttp::kTimeout, "respuesta detenida"}.text()));
    case platform::BodyEnd::Oversized:
      return tl::make_unexpected(transport_text(std::string(kBodyTooLarge)));
  }
  // Tested after the body's end, so a refusal whose body was cut is reported as a connection
  // failure and not as a service error with half a text.
  if (!accepted(reply.status)) {
    return tl::make_unexpected(account_service_error(FailedCall{std::nullopt, reply.status, reply.body}));
  }
  return reply;
}

Result<json::JsonDoc, std::string> read_json_body(std::string_view body) {
  auto doc = json::JsonDoc::parse(body, json::Positions::Keep, json::Echo::KindOnly);
  if (!doc) return tl::make_unexpected(fmt::format(fmt::runtime(kReadJsonFailed), doc.error()));
  return std::move(*doc);
}

json::Read<FirebaseUser> read_firebase_user(const json::JsonIn& in) {
  // invalid_type already says where the value stands.
  if (!in.is_object()) return tl::make_unexpected(in.invalid_type("struct FirebaseUser"));
  auto record = TRY(json::RecordIn::open(in, "FirebaseUser", kFirebaseUserFields));
  FirebaseUser user;
  // The id and the two tokens are required, and a reply without one of them fails. A missing email
  // or name reads as empty, and a missing photo stays absent.
  user.localId = TRY(record.field(0, json::read_string));
  user.email = TRY(record.field_or(1, json::read_string, std::string()));
  user.displayName = TRY(record.field_or(2, json::read_string, std::string()));
  user.photoUrl = TRY(record.optional_field(3, json::read_string));
  user.idToken = TRY(record.field(4, json::read_string));
  user.refreshToken = TRY(record.field(5, json::read_string));
  return user;
}

Result<std::string, std::string> exchange_google_code(const Deployment& deployment,
                                                      const Config& config, std::string_view code,
                                                      std::string_view verifier,
                                                      std::string_view redirect_uri) {
  // The verifier must match the challenge sent when the sign-in was opened, and redirect_uri must
  // equal the one used there, or Google refuses the code.
  std::string body = form_encode({{"client_id", config.googleClientId},
                                  {"client_secret", config.googleClientSecret},
                                  {"code", code},
                                  {"code_verifier", verifier},
                                  {"grant_type", "authorization_code"},
                                  {"redirect_uri", redirect_uri}});
  auto reply = TRY(account_call(deployment, deployment.endpoints.google_token + "/token",
                                platform::HttpsMethod::Post, BodyKind::Form, std::move(body)));
  auto doc = TRY(read_json_body(reply.body));
  auto token = text_member(doc.root(), "id_token");
  if (!token) return tl::make_unexpected(std::string(kNoGoogleIdToken));
  return std::move(*token);
}

Result<FirebaseUser, std::string> firebase_sign_in(const Deployment& deployment,
                                                   std::string_view api_key,
                                                   std::string_view google_id_token) {
  // Members in code-point order of their names, as nlohmann::json keeps them.
  nlohmann::json body = {
      {"postBody", fmt::format("id_token={}&providerId={}", google_id_token, kGoogleProvider)},
      {"requestUri", kLocalRequestUri},
      {"returnIdpCredential", false},
      {"returnSecureToken", true},
  };
  const std::string url = deployment.endpoints.identity +
                          "/v1/accounts:signInWithIdp?key=" + percent_encode(api_key);
  auto reply = TRY(account_call(deployment, url, platform::HttpsMethod::Post, BodyKind::Json,
                                json::write_compact(body)));
  auto doc = TRY(read_json_body(reply.body));
  auto user = read_firebase_user(json::JsonIn(doc));
  // A reply that is valid JSON but lacks a required member gets the same wording as one that
  // cannot be parsed.
  if (!user) return tl::make_unexpected(fmt::format(fmt::runtime(kReadJsonFailed), user.error()));
  return std::move(*user);
}

Result<std::string, std::string> refresh_id_token(const Deployment& deployment,
                                                  std::string_view api_key,
                                                  std::string_view refresh_token) {
  std::string body = form_encode({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
  const std::string url =
      deployment.endpoints.secure_token + "/v1/token?key=" + percent_encode(api_key);
  auto reply = TRY(account_call(deployment, url, platform::HttpsMethod::Post, BodyKind::Form,
                                std::move(body)));
  auto doc = TRY(read_json_body(reply.body));
  auto token = text_member(doc.root(), "id_token");
  // Reached on a 2xx reply without an ID token. A refresh that the service refuses by status has
  // already left through account_call with the service's own text.
  if (!token) return tl::make_unexpected(std::string(kSessionExpired));
  return std::move(*token);
}

}  // namespace quib::account
