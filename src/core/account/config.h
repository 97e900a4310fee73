// The accounts configuration built into the program (the identity project and the Google OAuth
// client), the test that decides whether accounts are available, and the process-wide
// deployment: that text with the addresses of the five services the accounts talk to.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/https.h"

namespace quib::account {

// The four values of the configuration text; a missing key reads as the empty text.
struct Config {
  std::string firebaseApiKey;
  std::string firebaseProjectId;
  std::string googleClientId;
  std::string googleClientSecret;
  bool operator==(const Config&) const = default;
};

// The https base addresses (scheme and host, no path) of the services.
struct Endpoints {
  std::string google_auth = "https://accounts.google.com";
  std::string google_token = "https://oauth2.googleapis.com";
  std::string identity = "https://identitytoolkit.googleapis.com";
  std::string secure_token = "https://securetoken.googleapis.com";
  std::string firestore = "https://firestore.googleapis.com";
  bool operator==(const Endpoints&) const = default;
};

// The HTTP client settings of every account call, and the wait of each read of the sign-in's
// redirect. A body slower than 1 byte/s over 60 s, or over 1 MiB, is a transport failure.
struct AccountTiming {
  platform::HttpsLimits https = default_https_limits();
  int max_redirects = 5;
  std::chrono::milliseconds redirect_receive_timeout{5'000};

  static platform::HttpsLimits default_https_limits() {
    platform::HttpsLimits limits;
    limits.connect = std::chrono::seconds(30);
    limits.idle = std::chrono::seconds(60);
    // No overall limit of its own: the stall limit ends a body that no longer comes.
    limits.total = std::chrono::hours(24 * 365);
    limits.max_body_bytes = 1'048'576;
    limits.stall_window = std::chrono::seconds(60);
    limits.stall_min_bytes = 60;
    return limits;
  }
};

struct Deployment {
  std::string config_text;
  Endpoints endpoints{};
  AccountTiming timing{};
};

// The configuration text this build carries (from the CMake variable QUIB_ACCOUNTS_CONFIG, a
// file outside the repository; "{}" without one).
const std::string& builtin_accounts_config_text();

// The deployment in force: the built-in text with the services' documented addresses, unless
// set_deployment replaced it. Safe from any thread.
Deployment current_deployment();
// Replaces the deployment for the rest of the process (tests, quib-web --accounts-config).
void set_deployment(Deployment deployment);

// The record read from a configuration text: a JSON object whose four members, when present,
// are texts; anything else reads as all four empty. Unknown keys ("nota") are skipped.
Config parse_accounts_config(std::string_view text);
// parse_accounts_config of the deployment's text, parsed again on every call.
Config accounts_config();
// Accounts are available when the API key, the project id and the client id each keep a
// character once Unicode white space is trimmed from both ends; the secret takes no part.
bool accounts_available(const Config& config);

// A deployment file of quib-web: the configuration text itself, whose optional member
// "endpoints" ({"googleAuth", "googleToken", "identity", "secureToken", "firestore"}, each an
// https address) replaces the documented addresses. Nothing when it is not a JSON object or an
// endpoint is not an https text.
std::optional<Deployment> deployment_from_file_text(std::string_view text);

}  // namespace quib::account
