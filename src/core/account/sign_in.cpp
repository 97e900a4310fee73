// The sign-in flow, step by step.
#include "core/account/sign_in.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <vector>

#include "base/base64.h"
#include "base/command_line.h"
#include "base/text.h"
#include "core/account/credentials.h"
#include "core/account/feedback.h"
#include "core/account/identity.h"
#include "core/hash/sha256.h"
#include "core/tool_runners.h"
#include "platform/platform.h"

namespace quib::account {

namespace {

// 32 random bytes become 43 characters of unpadded base64url, the shortest verifier PKCE accepts;
// a smaller count would break the exchange.
constexpr std::size_t kVerifierBytes = 32;
constexpr std::size_t kStateBytes = 16;
constexpr std::string_view kAccessDenied = "access_denied";
constexpr std::string_view kBrowserTool = "rundll32.exe";
constexpr std::string_view kUrlHandler = "url.dll,FileProtocolHandler";

// The sign-in address and the code exchange must name the very same redirect URI, so this text is
// built once per sign-in and passed to both.
std::string redirect_uri_for(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first line of the request, through at most 8 KiB; nothing when no line ends within them.
// A failed or timed-out read leaves what came before it; bytes that are not UTF-8 leave nothing.
std::optional<std::string> read_first_line(platform::LoopbackConnection& connection) {
  std::string line;
  std::array<char, 1024> buffer{};
  while (line.size() < kMaxRedirectLine) {
    // The read never asks for more than what is left of the limit, so the line cannot grow past
    // kMaxRedirectLine.
    const std::size_t room = std::min(buffer.size(), kMaxRedirectLine - line.size());
    auto n = connection.read(std::span(buffer.data(), room));
    if (!n || *n == 0) break;
    line.append(buffer.data(), *n);
    if (auto end = line.find('\n'); end != std::string::npos) {
      // Cuts off whatever arrived after the line: "GET /?code=a HTTP/1.1\r\nHost: x" keeps
      // everything through "\n" and loses the header.
      line.resize(end + 1);
      return text::valid_utf8(line) ? line : std::string();
    }
  }
  // Reached with a full buffer and no line end, or after the reads stopped early. Only the first
  // case gives nothing; a shorter piece is still handed to the parser, which decides whether it
  // holds a usable answer.
  if (line.size() >= kMaxRedirectLine) return std::nullopt;
  return text::valid_utf8(line) ? line : std::string();
}

}  // namespace

Result<std::string, std::string> random_base64url(std::size_t bytes) {
  std::vector<std::byte> out(bytes);
  auto filled = os().random().fill(out);
  if (!filled) {
    // The mask clears the top bit of the error code before it goes into the text: 0x80000005 is
    // passed on as 5.
    return tl::make_unexpected(
        fmt::format(fmt::runtime(kRandomFailed), filled.error().code & 0x7FFFFFFFu));
  }
  return base64::encode_url_unpadded(
      std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
}

std::string pkce_challenge(std::string_view verifier) {
  // The hash runs over the verifier's characters as they will be sent, not over the random bytes
  // behind them. Google repeats this computation on the verifier it receives, so hashing the raw
  // bytes would make the exchange fail.
  const auto digest = hash::sha256(verifier);
  return base64::encode_url_unpadded(digest);
}

Result<PkcePair, std::string> make_pkce_pair() {
  // The verifier stays in this process until the code exchange; only the challenge derived from it
  // travels through the browser.
  std::string verifier = TRY(random_base64url(kVerifierBytes));
  std::string challenge = pkce_challenge(verifier);
  return PkcePair{std::move(verifier), std::move(challenge)};
}

std::string google_auth_url(const Deployment& deployment, const Config& config,
                            std::string_view redirect_uri, std::string_view challenge,
                            std::string_view state) {
  // Every variable value is encoded because it sits inside a query: the scope's spaces become
  // "%20", and the "://" of the redirect URI becomes "%3A%2F%2F".
  return fmt::format(
      "{}{}?client_id={}&redirect_uri={}&response_type=code&scope={}&code_challenge={}"
      "&code_challenge_method=S256&state={}&prompt=select_account",
      deployment.endpoints.google_auth, kAuthorizationPath, percent_encode(config.googleClientId),
      percent_encode(redirect_uri), percent_encode("openid email profile"),
      percent_encode(challenge), percent_encode(state));
}

RedirectOutcome parse_sign_in_redirect(std::string_view line, std::string_view expected_state) {
  const RedirectOutcome not_it{};
  if (line.size() > kMaxRedirectLine) return not_it;
  // The second piece between white space is the target.
  std::size_t at = 0;
  while (at < line.size() && is_space(line[at])) ++at;
  while (at < line.size() && !is_space(line[at])) ++at;
  while (at < line.size() && is_space(line[at])) ++at;
  std::size_t end = at;
  while (end < line.size() && !is_space(line[end])) ++end;
  // For "GET /?code=a&state=b HTTP/1.1" the target is "/?code=a&state=b". A line with fewer than
  // two pieces leaves it empty.
  const std::string_view target = line.substr(at, end - at);
  if (target.empty()) return not_it;
  const auto question = target.find('?');
  if (question == std::string_view::npos) return not_it;
  std::string_view query = target.substr(question + 1);

  // Optionals tell a missing name from an empty value: "code=" counts as a code that is present.
  // When a name is repeated, the last value wins.
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  while (true) {
    const auto amp = query.find('&');
    // Without a further "&" the position is npos and the piece is all that remains. Splitting
    // comes before decoding, so an encoded "%26" inside a value does not cut it: "a%26b" reads as
    // "a&b".
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (name == "code") code = percent_decode(value);
    if (name == "state") state = percent_decode(value);
    if (name == "error") error = percent_decode(value);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // Only an answer to this request ends the sign-in; anything else, whatever it says, is a
  // page that found the port.
  if (!code && !error) return not_it;
  if (!state || *state != expected_state) return not_it;
  // An error outranks a code when the answer carries both.
  if (error) {
    if (*error == kAccessDenied) return {RedirectOutcome::Kind::Refusal, std::string(kSignInCancelled)};
    // The error's text comes from the request, so it is cut to kMaxErrorChars characters, not
    // bytes, before it is shown.
    return {RedirectOutcome::Kind::Refusal,
            fmt::format(fmt::runtime(kSignInRefused), text::take_chars(*error, kMaxErrorChars))};
  }
  return {RedirectOutcome::Kind::Code, std::move(*code)};
}

std::string sign_in_page_answer(std::string_view message) {
  const std::string page = fmt::format(fmt::runtime(kSignInPage), message);
  // Content-Length must count bytes, which size() gives for the UTF-8 page: an "ó" counts as two.
  // A count of characters would make the browser cut the page short.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      page.size(), page);
}

void write_sign_in_page(platform::LoopbackConnection& connection, std::string_view message) {
  (void)connection.write(sign_in_page_answer(message));
  // A failed write is ignored, since the outcome was settled before the page is sent. Closing
  // matches the "Connection: close" header and lets the browser finish.
  connection.close();
}

Result<std::string, std::string> serve_sign_in_redirect(platform::LoopbackListener& listener,
                                                        std::chrono::system_clock::time_point started,
                                                        std::string_view expected_state,
                                                        std::chrono::milliseconds receive_timeout) {
  auto& clock = os().clock();
  for (;;) {
    const auto now = clock.now();
    // A clock set back counts as no time passed.
    const auto passed = now > started ? now - started : std::chrono::system_clock::duration::zero();
    // The limit is checked once per turn, before waiting, so a wait or a slow request already
    // under way can run somewhat past it.
    if (passed >= kSignInLimit) return tl::make_unexpected(std::string(kSignInTimedOut));
    auto ready = listener.wait_ready(platform::kMaxReadyWait);
    if (!ready) return tl::make_unexpected(ready.error().text());
    // Nothing arrived in this wait; going round again brings the time limit back into play.
    if (!*ready) continue;
    auto connection = listener.accept();
    if (!connection) {
      // A connection announced as ready can be gone by the time it is accepted. That is no failure
      // of the listener, so the wait goes on.
      if (connection.error().code == platform::kWouldBlock) continue;
      return tl::make_unexpected(connection.error().text());
    }
    (void)(*connection)->set_receive_timeout(receive_timeout);
    auto line = read_first_line(**connection);
    // A line that is too long is treated like any unrelated request: it gets a page, and the
    // sign-in keeps waiting.
    const RedirectOutcome outcome =
        line ? parse_sign_in_redirect(*line, expected_state) : RedirectOutcome{};
    switch (outcome.kind) {
      case RedirectOutcome::Kind::Code:
        write_sign_in_page(**connection, kPageSignedIn);
        return outcome.text;
      case RedirectOutcome::Kind::Refusal:
        write_sign_in_page(**connection, kPageNotSignedIn);
        return tl::make_unexpected(outcome.text);
      // A browser may also ask for things such as "/favicon.ico". It gets the page with an empty
      // message, and the loop waits for the real answer.
      case RedirectOutcome::Kind::NotTheRedirect:
        write_sign_in_page(**connection, "");
        break;
    }
  }
}

bool previous_sharing_choice(std::string_view uid, const std::optional<Profile>& stored) {
  // The earlier choice carries over only to the same account. Another uid, or no stored profile,
  // starts with sharing off, so one user's consent never passes to the next.
  return stored && stored->uid == uid && stored->sharing;
}

Result<Profile, std::string> sign_in_with_google(db::Database& db) {
  const Deployment deployment = current_deployment();
  const Config config = parse_accounts_config(deployment.config_text);
  if (!accounts_available(config)) return tl::make_unexpected(std::string(kAccountsOff));

  // The listener opens before the address is built because its port is part of the redirect URI,
  // and it must stay open until the redirect has been served.
  auto listener = os().loopback().listen();
  if (!listener) return tl::make_unexpected(listener.error().text());
  const std::string redirect_uri = redirect_uri_for((*listener)->port());
  const PkcePair pkce = TRY(make_pkce_pair());
  const std::string state = TRY(random_base64url(kStateBytes));
  const std::string url = google_auth_url(deployment, config, redirect_uri, pkce.challenge, state);

  auto browser_failed = [](const std::string& why) {
    return tl::make_unexpected(fmt::format(fmt::runtime(kBrowserFailed), why));
  };
  auto parameters = ParameterBuilder().bare(kUrlHandler).bare(url).build();
  if (!parameters) return browser_failed(parameters.error().text());
  // The time limit counts from before the browser opens: the user may well be back before the
  // redirect is first waited for.
  const auto browser_opened = os().clock().now();
  auto started = os().processes().start_detached(core::system32_path(kBrowserTool), *parameters);
  if (!started) return browser_failed(started.error().text());

  const std::string code = TRY(serve_sign_in_redirect(**listener, browser_opened, state,
                                                      deployment.timing.redirect_receive_timeout));
  // The exchange needs the verifier behind the challenge in the address and the same redirect URI;
  // Google refuses the code if either differs.
  const std::string google_token =
      TRY(exchange_google_code(deployment, config, code, pkce.verifier, redirect_uri));
  FirebaseUser user = TRY(firebase_sign_in(deployment, config.firebaseApiKey, google_token));

  // The old row has to be read here, before save_profile below overwrites it and the earlier
  // sharing choice is lost.
  const bool sharing = previous_sharing_choice(user.localId, load_profile(db));
  std::string name = user.displayName;
  if (name.empty()) name = user.email.substr(0, user.email.find('@'));
  Profile profile{user.localId, user.email, std::move(name), user.photoUrl, sharing};

  // The credential goes first: if writing it fails, no new profile is stored. If saving the
  // profile fails instead, the credential already written stays.
  TRY(write_credential(kAccountCredential, user.refreshToken));
  TRY(save_profile(db, profile));
  (void)patch_user_document(deployment, config.firebaseProjectId, user.idToken, profile);
  (void)send_pending_feedback(db);
  // The upload of the user document and the sending of pending feedback have their results
  // dropped, so a failure in either still leaves the user signed in with what was stored locally.
  return profile;
}

}  // namespace quib::account
