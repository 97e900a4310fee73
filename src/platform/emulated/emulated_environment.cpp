// The emulated PC's environment: variables, known folders and system folders from pc.json,
// with this process's own changes to its variables on top. The notice that the environment
// changed is written to log/broadcasts.jsonl as {at, message, parameter, flags, timeoutMs}.
#include <map>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/time_text.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

constexpr std::string_view kBroadcastsLog = "broadcasts.jsonl";

// Windows compares variable names without case.
std::string name_key(std::string_view name) { return text::to_upper(name); }

// The user's profile folder as pc.json names it.
std::string user_profile(const PcConfig& config) {
  auto it = config.known_folders.find(std::string(known_folder_name(KnownFolder::Profile)));
  return it == config.known_folders.end() ? std::string() : it->second;
}

// A path of the user's profile moved to the same place in `profile`; other paths unchanged.
std::string in_profile(std::string_view path, std::string_view user, std::string_view profile) {
  if (user.empty() || path.size() < user.size() ||
      !text::equal_ignoring_case(path.substr(0, user.size()), user) ||
      (path.size() > user.size() && path[user.size()] != '\\')) {
    return std::string(path);
  }
  return std::string(profile) + std::string(path.substr(user.size()));
}

class EmulatedEnvironment final : public Environment {
 public:
  explicit EmulatedEnvironment(State& state) : state_(state) {}

  std::optional<std::string> variable(std::string_view name) override {
    std::string key = name_key(name);
    {
      std::lock_guard lock(mutex_);
      if (auto it = changes_.find(key); it != changes_.end()) {
        if (it->second && !text::valid_utf8(*it->second)) return std::nullopt;
        return it->second;
      }
    }
    auto config = state_.config();
    if (state_.system_account) {
      if (auto value = system_variable(*config, key)) return value;
    }
    for (const auto& [stored, value] : config->environment) {
      if (name_key(stored) != key) continue;
      if (!text::valid_utf8(value)) return std::nullopt;
      return value;
    }
    return std::nullopt;
  }

  void set_variable(std::string_view name, std::optional<std::string_view> value) override {
    std::lock_guard lock(mutex_);
    changes_[name_key(name)] =
        value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
  }

  std::string expand_strings(std::string_view text) override {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t open = text.find('%', pos);
      std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
      if (close == std::string_view::npos) {
        out.append(text.substr(pos));
        break;
      }
      out.append(text.substr(pos, open - pos));
      std::string_view name = text.substr(open + 1, close - open - 1);
      auto value = name.empty() ? std::nullopt : variable(name);
      if (value) {
        out.append(*value);
        pos = close + 1;
      } else {
        // An unknown reference stays as written, both percent signs included.
        out.append(text.substr(open, close - open + 1));
        pos = close + 1;
      }
    }
    return out;
  }

  OsResult<std::string> known_folder(KnownFolder folder) override {
    if (auto injected = state_.faults.check("SHGetKnownFolderPath")) return fail(*injected);
    auto config = state_.config();
    auto it = config->known_folders.find(std::string(known_folder_name(folder)));
    if (it == config->known_folders.end()) return fail(win_error(win::kFileNotFound));
    if (state_.system_account) {
      return in_profile(it->second, user_profile(*config), system_profile_dir(state_));
    }
    return it->second;
  }

  OsResult<std::string> system_directory() override {
    if (auto injected = state_.faults.check("GetSystemDirectory")) return fail(*injected);
    return state_.config()->system_directory;
  }

  std::string windows_directory() override { return state_.config()->windows_directory; }
  std::string computer_name() override { return state_.config()->computer_name; }
  std::string user_name() override {
    return state_.system_account ? std::string("SYSTEM") : state_.config()->user_name;
  }

  OsResult<void> broadcast_environment_change() override {
    TRY(check_fault(state_, "SendMessageTimeout"));
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["at"] = format_rfc3339_utc(state_.clock->now());
    line["message"] = "WM_SETTINGCHANGE";
    line["parameter"] = "Environment";
    line["flags"] = "SMTO_ABORTIFHUNG";
    line["timeoutMs"] = 5000;
    append_log(state_.pc_dir, kBroadcastsLog, line.dump());
    return {};
  }

 private:
  // What the system account's environment says differently from the user's: its profile and
  // application-data folders, and the account's name (the computer's, with "$").
  std::optional<std::string> system_variable(const PcConfig& config, const std::string& key) {
    const std::string profile = system_profile_dir(state_);
    if (key == "USERPROFILE") return profile;
    if (key == "APPDATA") return profile + "\\AppData\\Roaming";
    if (key == "LOCALAPPDATA") return profile + "\\AppData\\Local";
    if (key == "USERNAME") return config.computer_name + "$";
    if (key == "USERDOMAIN") return std::string("WORKGROUP");
    return std::nullopt;
  }

  State& state_;
  std::mutex mutex_;
  // Variables set or removed by this process (nothing: removed), by upper-cased name.
  std::map<std::string, std::optional<std::string>> changes_;
};

}  // namespace

std::string system_profile_dir(State& state) {
  return state.config()->system_directory + "\\config\\systemprofile";
}

std::unique_ptr<Environment> make_environment(State& state) {
  return std::make_unique<EmulatedEnvironment>(state);
}

}  // namespace quib::platform::emulated
