// The identity calls of the account: Google's code exchange, the sign-in to the identity
// service with Google's token, the refresh of the identity token; the HTTP settings and error
// texts every account and feedback call shares, and the URL and form encoders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "base/result.h"
#include "core/account/config.h"
#include "core/json/json_in.h"

namespace quib::account {

inline constexpr std::string_view kNoConnection = "No hay conexión con el servicio de cuentas: {}";
inline constexpr std::string_view kServiceError =
    "El servicio de cuentas respondió con un error ({}): {}";
// A reply that does not read; {} is the reader's reason: where and what kind of fault, never a
// piece of the reply (which may hold a token).
inline constexpr std::string_view kReadJsonFailed =
    "El servicio de cuentas ha enviado una respuesta que no se puede leer: {}";
inline constexpr std::string_view kNoGoogleIdToken = "Google no ha devuelto la prueba de identidad.";
inline constexpr std::string_view kSessionExpired =
    "La sesión ha caducado: vuelve a entrar con Google.";
// The description of a body that outgrew the limit of every account call.
inline constexpr std::string_view kBodyTooLarge = "la respuesta ocupa más de 1 MiB";

// The identity service's provider of Google accounts, and the local address the sign-in names.
inline constexpr std::string_view kGoogleProvider = "google.com";
inline constexpr std::string_view kLocalRequestUri = "http://localhost";

// The identity service's answer to the sign-in.
struct FirebaseUser {
  std::string localId;
  std::string email;
  std::string displayName;
  std::optional<std::string> photoUrl;
  std::string idToken;
  std::string refreshToken;
  bool operator==(const FirebaseUser&) const = default;
};

// A call that failed: before any status (the transport's error, with the client's description),
// or answered with a status other than 2xx and that answer's body.
struct FailedCall {
  std::optional<std::string> transport;
  int status = 0;
  std::string body;
};

// "No hay conexión con el servicio de cuentas: {description}", or "El servicio de cuentas
// respondió con un error ({status}): {first 200 characters of the body}" (invalid UTF-8 as
// U+FFFD).
std::string account_service_error(const FailedCall& call);

// Each byte of the UTF-8 text that is not an ASCII letter, digit, "-", ".", "_" or "~" as
// "%XX" (upper-case hexadecimal): a space is %20.
std::string percent_encode(std::string_view text);
// "+" as a space, "%" with two hexadecimal digits as that byte, every other byte as it is; the
// bytes read as UTF-8 with each invalid sequence as U+FFFD.
std::string percent_decode(std::string_view text);
// application/x-www-form-urlencoded of the pairs in order: spaces as "+", bytes outside the
// unreserved set as "%XX".
std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& fields);

// The body of a successful call.
struct CallReply {
  int status = 0;
  std::string body;
};

enum class BodyKind { Form, Json };

// What a call needs of a successful reply: its body, to read an answer from, or its status
// alone: a 2xx is then the service's acceptance, and the body is not read, so that a body cut,
// slow or too large after it cannot turn an accepted request into a failed one.
enum class ReplyNeed { Body, Status };

// One account call with the deployment's settings: a fresh client, the content type of the
// body, "Authorization: Bearer {token}" when one is given, redirects to https on the same host
// only, the stall and size limits. Only a 2xx status succeeds (a redirect not followed is no
// answer); with ReplyNeed::Status the reply's body stays empty. A failure is already its
// account_service_error text.
Result<CallReply, std::string> account_call(const Deployment& deployment, const std::string& url,
                                            platform::HttpsMethod method, BodyKind kind,
                                            std::string body,
                                            std::optional<std::string_view> bearer = std::nullopt,
                                            ReplyNeed need = ReplyNeed::Body);

// A reply's body as JSON (a strict parse that keeps positions and whose reasons never quote a
// value), or kReadJsonFailed.
Result<json::JsonDoc, std::string> read_json_body(std::string_view body);

// POST {google_token}/token with the form client_id, client_secret, code, code_verifier,
// grant_type "authorization_code" and redirect_uri: Google's id_token.
Result<std::string, std::string> exchange_google_code(const Deployment& deployment,
                                                      const Config& config, std::string_view code,
                                                      std::string_view verifier,
                                                      std::string_view redirect_uri);
// POST {identity}/v1/accounts:signInWithIdp?key=… with {postBody, requestUri,
// returnIdpCredential: false, returnSecureToken: true}: the FirebaseUser.
Result<FirebaseUser, std::string> firebase_sign_in(const Deployment& deployment,
                                                   std::string_view api_key,
                                                   std::string_view google_id_token);
// POST {secure_token}/v1/token?key=… with grant_type "refresh_token" and the token: a fresh
// id_token, or kSessionExpired when the answer has none.
Result<std::string, std::string> refresh_id_token(const Deployment& deployment,
                                                  std::string_view api_key,
                                                  std::string_view refresh_token);

// Reads a FirebaseUser from the answer's JSON object; the reader's reason otherwise (without the
// values when `in`'s document was parsed with json::Echo::KindOnly).
json::Read<FirebaseUser> read_firebase_user(const json::JsonIn& in);

}  // namespace quib::account
