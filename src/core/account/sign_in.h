// Google sign-in through the browser: the OAuth 2.0 authorisation-code flow with PKCE (S256),
// its answer received on a one-shot listener on 127.0.0.1, then the identity service's sign-in,
// the stored refresh token, the profile, the user document and the queued feedback.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/account/config.h"
#include "core/account/profile.h"
#include "db/database.h"
#include "platform/loopback.h"

namespace quib::account {

inline constexpr std::string_view kAccountsOff =
    "Las cuentas de Quib todavía no están activadas en esta versión.";
inline constexpr std::string_view kBrowserFailed = "No se pudo abrir el navegador: {}";
inline constexpr std::string_view kSignInCancelled = "Has cancelado la entrada con Google.";
inline constexpr std::string_view kSignInRefused = "Google no ha dejado entrar ({}).";
inline constexpr std::string_view kSignInTimedOut =
    "Se acabó el tiempo para entrar con Google. Inténtalo de nuevo.";
inline constexpr std::string_view kRandomFailed = "OS Error: {}";
inline constexpr std::string_view kPageSignedIn =
    "Ya has entrado. Puedes cerrar esta pestaña y volver a Quib.";
inline constexpr std::string_view kPageNotSignedIn =
    "No se ha podido entrar. Vuelve a Quib para intentarlo de nuevo.";
inline constexpr std::string_view kSignInPage =
    R"(<!doctype html><html lang="es"><meta charset="utf-8"><title>Quib</title><body style="font-family:Segoe UI,sans-serif;background:#F4F6FB;color:#12172B;display:grid;place-items:center;height:100vh;margin:0"><div style="text-align:center"><h1 style="color:#2F3FD0">quib</h1><p>{}</p></div></body></html>)";
inline constexpr std::string_view kAuthorizationPath = "/o/oauth2/v2/auth";
// The longest wait for the browser's answer, read on the platform's clock.
inline constexpr std::chrono::seconds kSignInLimit{300};
// The longest first line of a request that can be the redirect.
inline constexpr std::size_t kMaxRedirectLine = 8192;
// How much of the error value a refusal shows.
inline constexpr std::size_t kMaxErrorChars = 100;

struct PkcePair {
  std::string verifier;   // 32 random bytes in unpadded base64url (43 characters)
  std::string challenge;  // SHA-256 of the verifier's bytes, the same way
};

// The verifier and its challenge, or "OS Error: {status with its top bit cleared}" when both
// random sources failed.
Result<PkcePair, std::string> make_pkce_pair();
// The challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);
// `bytes` random bytes in unpadded base64url, or the "OS Error: {}" text.
Result<std::string, std::string> random_base64url(std::size_t bytes);

// {google_auth}/o/oauth2/v2/auth?client_id=…&redirect_uri=…&response_type=code&scope=openid%20
// email%20profile&code_challenge=…&code_challenge_method=S256&state=…&prompt=select_account.
std::string google_auth_url(const Deployment& deployment, const Config& config,
                            std::string_view redirect_uri, std::string_view challenge,
                            std::string_view state);

// What one request on the listener was.
struct RedirectOutcome {
  enum class Kind { Code, Refusal, NotTheRedirect };
  Kind kind = Kind::NotTheRedirect;
  std::string text;  // the code, or the refusal's text
  bool operator==(const RedirectOutcome&) const = default;
};

// The first line of a request: not the redirect unless its query has a `code` or an `error`
// and the expected `state` (decoded, compared byte for byte), so that a page that merely finds
// the port cannot end the sign-in; then an `error` refuses ("access_denied": kSignInCancelled,
// else kSignInRefused with the value cut to 100 characters); then the code. A line longer than
// 8 KiB is not the redirect.
RedirectOutcome parse_sign_in_redirect(std::string_view line, std::string_view expected_state);

// The page with the message, as one HTTP/1.1 200 answer, written (a failure ignored) and the
// connection closed.
void write_sign_in_page(platform::LoopbackConnection& connection, std::string_view message);
// The whole answer: status line, the three headers and the page.
std::string sign_in_page_answer(std::string_view message);

// Accepts requests until one is the redirect or 300 s have passed on the platform's clock since
// `started` (when the browser was sent to the sign-in page); each read waits at most
// `receive_timeout`. The code, or the refusal's, the timeout's or the system's text.
Result<std::string, std::string> serve_sign_in_redirect(platform::LoopbackListener& listener,
                                                        std::chrono::system_clock::time_point started,
                                                        std::string_view expected_state,
                                                        std::chrono::milliseconds receive_timeout);

// The stored profile's sharing when it is the same account, else false.
bool previous_sharing_choice(std::string_view uid, const std::optional<Profile>& stored);

// The whole sign-in with the deployment in force; the new profile or the first failing step's
// text. Nothing is stored before the refresh token is.
Result<Profile, std::string> sign_in_with_google(db::Database& db);

}  // namespace quib::account
