// The accounts configuration and the deployment value.
#include "core/account/config.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/text.h"
#include "core/json/json_in.h"

namespace quib::account {

namespace {

// Guards g_deployment, which current_deployment reads and set_deployment replaces.
std::mutex g_mutex;
// Empty until set_deployment is called; until then the built-in configuration applies.
std::optional<Deployment> g_deployment;

bool blank(std::string_view text) { return text::trim_unicode_whitespace(text).empty(); }

}  // namespace

// Returns a copy made under the lock, so a later set_deployment does not change a value a caller
// already holds. The built-in fallback is made afresh on each call and not stored.
Deployment current_deployment() {
  std::lock_guard lock(g_mutex);
  if (g_deployment) return *g_deployment;
  return Deployment{builtin_accounts_config_text(), Endpoints{}, AccountTiming{}};
}

void set_deployment(Deployment deployment) {
  std::lock_guard lock(g_mutex);
  g_deployment = std::move(deployment);
}

// Has no error result: text that does not parse, or whose root is not an object, gives a Config
// with empty members, which accounts_available then reports as unavailable.
Config parse_accounts_config(std::string_view text) {
  auto doc = json::JsonDoc::parse(text);
  if (!doc || !doc->root().is_object()) return {};
  const auto& root = doc->root();
  Config config;
  const std::pair<const char*, std::string*> members[] = {
      {"firebaseApiKey", &config.firebaseApiKey},
      {"firebaseProjectId", &config.firebaseProjectId},
      {"googleClientId", &config.googleClientId},
      {"googleClientSecret", &config.googleClientSecret},
  };
  for (const auto& [key, value] : members) {
    auto it = root.find(key);
    if (it == root.end()) continue;
    // One member of the wrong type discards the whole configuration, including what was already
    // read: a valid "firebaseApiKey" followed by a numeric "googleClientId" gives an empty Config.
    // A missing key only leaves its own member empty.
    if (!it->is_string()) return {};
    *value = it->get<std::string>();
  }
  return config;
}

Config accounts_config() { return parse_accounts_config(current_deployment().config_text); }

// googleClientSecret is not required here, and a value made only of whitespace counts as missing.
bool accounts_available(const Config& config) {
  return !blank(config.firebaseApiKey) && !blank(config.firebaseProjectId) &&
         !blank(config.googleClientId);
}

std::optional<Deployment> deployment_from_file_text(std::string_view text) {
  auto doc = json::JsonDoc::parse(text);
  if (!doc || !doc->root().is_object()) return std::nullopt;
  // The whole text is kept, and accounts_config parses the account keys from it later. A wrong
  // type among those keys therefore does not fail this function.
  Deployment deployment{std::string(text), Endpoints{}, AccountTiming{}};
  const auto& root = doc->root();
  auto endpoints = root.find("endpoints");
  if (endpoints == root.end()) return deployment;
  if (!endpoints->is_object()) return std::nullopt;
  const std::pair<const char*, std::string*> members[] = {
      {"googleAuth", &deployment.endpoints.google_auth},
      {"googleToken", &deployment.endpoints.google_token},
      {"identity", &deployment.endpoints.identity},
      {"secureToken", &deployment.endpoints.secure_token},
      {"firestore", &deployment.endpoints.firestore},
  };
  for (const auto& [key, value] : members) {
    auto it = endpoints->find(key);
    if (it == endpoints->end()) continue;
    // A single endpoint that is not an https string rejects the whole deployment, so the defaults
    // are never mixed with a partly accepted set.
    if (!it->is_string() || !it->get<std::string>().starts_with("https://")) return std::nullopt;
    std::string address = it->get<std::string>();
    while (address.ends_with('/')) address.pop_back();
    *value = std::move(address);
  }
  return deployment;
}

}  // namespace quib::account
