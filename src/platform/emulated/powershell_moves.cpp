// The move scripts of the emulated PowerShell. Each script is recognised by its fixed text
// around the one value it carries (a quoted folder, a drive letter, a package name).
#include "platform/emulated/powershell_moves.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/emulated/pc_config.h"
#include "platform/emulated/store_state.h"

namespace quib::platform::emulated {
namespace {

using Json = nlohmann::json;

// Answers a handful of fixed PowerShell scripts without running PowerShell. answer_move_script
// offers the text to one recogniser after another; each cuts its fixed pieces off the front and
// returns nullopt when something differs, which passes the script on. A recogniser that matches
// works out the result from the emulated processes, registry, drives or store state. folder_users
// and volume_ready only read, while prepare_volume and move_app also write the store state back.
constexpr std::string_view kUsersHead = "$f = ";
// Compared as a whole, so a change of even one space in the script that is sent must be repeated
// here.
constexpr std::string_view kUsersTail =
    "; $p = @(Get-Process | Where-Object { $_.Path -and $_.Path.StartsWith($f + '\\', "
    "'OrdinalIgnoreCase') }).Count; $s = @(Get-CimInstance Win32_Service | Where-Object { "
    "$_.PathName -and $_.PathName.IndexOf($f, [StringComparison]::OrdinalIgnoreCase) -ge 0 })"
    ".Count; \"$p $s\"";
// Ends inside an open quote: the drive letter follows directly, and the tail closes the literal,
// as in 'D:\WindowsApps'.
constexpr std::string_view kReadyHead =
    "$v = Get-AppxVolume | Where-Object { $_.PackageStorePath -eq '";
constexpr std::string_view kReadyTail = ":\\WindowsApps' }; if ($v -and -not $v.IsOffline) { 'si' }";
constexpr std::string_view kPrepareHead = "$ErrorActionPreference = 'Stop'; $p = '";
constexpr std::string_view kPrepareMiddle =
    ":\\WindowsApps'; $v = Get-AppxVolume | Where-Object { $_.PackageStorePath -eq $p }; if (-not "
    "$v) { $v = Add-AppxVolume -Path '";
constexpr std::string_view kPrepareTail = ":\\' }; if ($v.IsOffline) { Mount-AppxVolume -Volume $v }";
constexpr std::string_view kMoveHead =
    "$ErrorActionPreference = 'Stop'; $v = Get-AppxVolume | Where-Object { $_.PackageStorePath "
    "-eq '";
constexpr std::string_view kMoveMiddle =
    ":\\WindowsApps' }; $app = Get-AppxPackage | Where-Object { $_.PackageFullName -eq '";
// Stands between the two places where the script names the package, and so also marks where the
// first name ends.
constexpr std::string_view kMoveAfterName =
    "' }; if (-not $v -or -not $app) { 'no'; return }; $dir = $app.InstallLocation.TrimEnd('\\') "
    "+ '\\'; if (Get-Process | Where-Object { $_.Path -and $_.Path.StartsWith($dir, "
    "'OrdinalIgnoreCase') }) { 'abierta'; return }; Move-AppxPackage -Package '";
constexpr std::string_view kMoveTail = "' -Volume $v; 'movida'";
constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// Adds the line end that PowerShell prints after a value; an empty answer becomes a bare line end.
ToolRun answered(std::string out) { return ToolRun{0, std::move(out) + "\r\n", {}}; }

// Takes `head` off the front of `text`.
bool take(std::string_view& text, std::string_view head) {
  // On a mismatch the text stays uncut.
  if (!text.starts_with(head)) return false;
  text.remove_prefix(head.size());
  return true;
}

// A PowerShell single-quoted literal at the front of `text`, taken off and unquoted.
std::optional<std::string> take_literal(std::string_view& text) {
  // Two quotes in a row stand for one: 'C:\It''s' yields C:\It's. Without an opening or closing
  // quote the result is nullopt and the text is not shortened.
  if (text.empty() || text.front() != '\'') return std::nullopt;
  std::string value;
  std::size_t i = 1;
  while (i < text.size()) {
    if (text[i] == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        value += '\'';
        i += 2;
        continue;
      }
      text.remove_prefix(i + 1);
      return value;
    }
    value += text[i++];
  }
  return std::nullopt;
}

std::optional<char> take_letter(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  char c = text.front();
  if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z')) return std::nullopt;
  text.remove_prefix(1);
  return c;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         text::equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Callers end the prefix with a backslash, so that C:\App does not count a program in C:\Apps.
// Processes without a path are skipped, as the scripts do with "$_.Path -and".
std::size_t processes_under(State& state, std::string_view prefix) {
  std::size_t count = 0;
  for (const ProcessEntry& process : state.processes->snapshot()) {
    if (!process.path.empty() && starts_with_ci(process.path, prefix)) ++count;
  }
  return count;
}

// Prints two counts, such as "2 1" for two processes and one service. Processes must start with
// the folder, while a service counts when the folder occurs anywhere in its ImagePath, as IndexOf
// does in the script.
std::optional<OsResult<ToolRun>> folder_users(State& state, std::string_view script) {
  if (!take(script, kUsersHead)) return std::nullopt;
  auto folder = take_literal(script);
  if (!folder || script != kUsersTail) return std::nullopt;
  std::size_t processes = processes_under(state, *folder + "\\");
  std::size_t services = 0;
  std::string lower = text::to_lower(*folder);
  auto names = state.registry->subkeys(Hive::LocalMachine, kServicesKey);
  // If the services key cannot be listed, the service count stays 0 and the script is still
  // answered.
  if (names) {
    for (const std::string& name : *names) {
      auto image = state.registry->value(Hive::LocalMachine, std::string(kServicesKey) + "\\" + name,
                                         "ImagePath");
      if (image && text::to_lower(image->text).find(lower) != std::string::npos) ++services;
    }
  }
  return answered(std::to_string(processes) + " " + std::to_string(services));
}

std::string store_path(char letter) {
  // Brings both cases to one spelling: 'd' is 100 - 97 + 65 = 68, 'D', which gives D:\WindowsApps.
  return std::string(1, static_cast<char>(letter >= 'a' ? letter - 'a' + 'A' : letter)) + ":\\WindowsApps";
}

// The pointer leads into `doc`, so it is valid only while `doc` lives and its volumes array does
// not grow. Null means no such volume, or no volumes array.
Json* find_volume(Json& doc, std::string_view path) {
  auto volumes = doc.find("volumes");
  if (volumes == doc.end() || !volumes->is_array()) return nullptr;
  for (Json& volume : *volumes) {
    auto store = volume.find("PackageStorePath");
    if (store != volume.end() && store->is_string() &&
        text::equal_ignoring_case(store->get<std::string>(), path)) {
      return &volume;
    }
  }
  return nullptr;
}

// A missing or non-boolean IsOffline counts as online.
bool is_offline(const Json& volume) {
  auto offline = volume.find("IsOffline");
  return offline != volume.end() && offline->is_boolean() && offline->get<bool>();
}

std::optional<OsResult<ToolRun>> volume_ready(State& state, std::string_view script) {
  if (!take(script, kReadyHead)) return std::nullopt;
  auto letter = take_letter(script);
  if (!letter || script != kReadyTail) return std::nullopt;
  Json doc = read_store_state(state.pc_dir);
  Json* volume = find_volume(doc, store_path(*letter));
  // An empty answer means "not ready", whereas nullopt means that the script is a different one.
  return volume != nullptr && !is_offline(*volume) ? answered("si") : answered("");
}

std::optional<OsResult<ToolRun>> prepare_volume(State& state, std::string_view script) {
  if (!take(script, kPrepareHead)) return std::nullopt;
  auto letter = take_letter(script);
  if (!letter || !take(script, kPrepareMiddle)) return std::nullopt;
  auto again = take_letter(script);
  // The letter occurs twice in the script and must be the same character both times; 'D' with 'd'
  // is not recognised.
  if (!again || *again != *letter || script != kPrepareTail) return std::nullopt;
  char upper = store_path(*letter)[0];
  const DriveConfig* drive = state.config()->drive(upper);
  // An unplugged drive fails like one that does not exist: exit code 1 and a message in the error
  // text, with the store state untouched.
  if (drive == nullptr || !drive->present) {
    return ToolRun{1, {}, "Add-AppxVolume : No se encuentra la unidad " + std::string(1, upper) + ":.\r\n"};
  }
  Json doc = read_store_state(state.pc_dir);
  // A known volume is brought back online instead of being added again, so repeating the script
  // leaves one entry.
  if (Json* volume = find_volume(doc, store_path(*letter))) {
    (*volume)["IsOffline"] = false;
  } else {
    doc["volumes"].push_back(Json{{"PackageStorePath", store_path(*letter)}, {"IsOffline", false}});
  }
  write_store_state(state.pc_dir, doc);
  return ToolRun{0, {}, {}};
}

std::optional<OsResult<ToolRun>> move_app(State& state, std::string_view script) {
  if (!take(script, kMoveHead)) return std::nullopt;
  auto letter = take_letter(script);
  if (!letter || !take(script, kMoveMiddle)) return std::nullopt;
  // The package name has no quoting to undo here: it is whatever stands before the fixed text, and
  // the same name must follow that text.
  std::size_t end = script.find(kMoveAfterName);
  if (end == std::string_view::npos) return std::nullopt;
  std::string name(script.substr(0, end));
  script.remove_prefix(end + kMoveAfterName.size());
  if (!take(script, name) || script != kMoveTail) return std::nullopt;
  Json doc = read_store_state(state.pc_dir);
  Json* volume = find_volume(doc, store_path(*letter));
  Json* app = nullptr;
  if (auto packages = doc.find("packages"); packages != doc.end() && packages->is_array()) {
    for (Json& package : *packages) {
      if (package.value("FullName", "") == name) app = &package;
    }
  }
  if (volume == nullptr || app == nullptr) return answered("no");
  // Trailing backslashes are trimmed and one is added back for the process check, so both
  // spellings of the path match the same programs.
  std::string dir = app->value("InstalledPath", "");
  while (!dir.empty() && dir.back() == '\\') dir.pop_back();
  // Checked before anything changes, so an open app keeps its recorded path.
  if (processes_under(state, dir + "\\") > 0) return answered("abierta");
  (*app)["InstalledPath"] = store_path(*letter) + "\\" + name;
  // The move consists of the new InstalledPath alone; no package files are copied here.
  write_store_state(state.pc_dir, doc);
  return answered("movida");
}

}  // namespace

// The four opening texts differ, so at most one recogniser matches and their order does not affect
// the result. nullopt tells the caller that this is none of the move scripts.
std::optional<OsResult<ToolRun>> answer_move_script(State& state, std::string_view script) {
  for (auto answer : {folder_users, volume_ready, prepare_volume, move_app}) {
    if (auto run = answer(state, script)) return run;
  }
  return std::nullopt;
}

}  // namespace quib::platform::emulated
