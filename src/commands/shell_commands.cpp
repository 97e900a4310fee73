// The application shell's own command bodies.
#include "commands/shell_commands.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/win_path.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

// Serves the shell commands and keeps the process-wide state they need: the command line, guarded
// by a mutex, and a flag that lets the install request be answered once. The command line has to
// be stored before that request arrives, because the first request uses up the flag even if the
// list is still empty. Explorer and iCloud are started detached, so a null answer says that the
// start worked and nothing about what the program did next.
std::mutex g_args_mutex;
std::vector<std::string> g_args;
std::atomic<bool> g_install_request_taken{false};

std::string explorer_path() {
  // The full path keeps the search path from deciding which explorer.exe is started.
  return winpath::join(os().env().windows_directory(), "explorer.exe");
}

}  // namespace

Json drive_info_json(const core::DriveInfo& drive) {
  Json out = Json::object();
  out["letter"] = drive.letter;
  out["root"] = drive.root;
  out["label"] = drive.label;
  out["fileSystem"] = drive.file_system;
  out["kind"] = std::string(core::serialize_drive_kind(drive.kind));
  out["isSystem"] = drive.is_system;
  out["totalBytes"] = drive.total_bytes;
  out["freeBytes"] = drive.free_bytes;
  out["usedBytes"] = drive.used_bytes;
  out["serial"] = drive.serial;
  return out;
}

void set_process_arguments(std::vector<std::string> args) {
  std::lock_guard lock(g_args_mutex);
  g_args = std::move(args);
}

namespace {

// The reply of app_info up to its schema version: the product's name and version are fixed when
// the program is built, so they are written once, and each call adds only the version it reads.
const std::string& app_info_head() {
  // A local static is initialised once, on the first call, even when several threads arrive
  // together. The text stops after an open key, so it is not valid JSON until app_info completes
  // it.
  static const std::string head = [] {
    Json out = Json::object();
    out["name"] = kProductName;
    out["version"] = kProductVersion;
    std::string text = out.dump();
    text.pop_back();  // the closing brace
    return text + ",\"schemaVersion\":";
  }();
  return head;
}

}  // namespace

Answer app_info(StartupDb& db) {
  return db.with<std::string>([](db::Database& conn) -> Answer {
    auto version = db::read_user_version(conn);
    if (!version) return reject(db::sqlite_error_to_string(version.error()));
    std::string out = app_info_head();
    // With schema version 7 the text ends in "schemaVersion":7 and the brace below closes the
    // object. A number needs no quotes or escaping, so plain appending is enough.
    out += std::to_string(*version);
    out += '}';
    return out;
  });
}

Answer reveal_in_explorer(std::string_view path) {
  // Links are followed, so a link whose target is missing is reported as gone too.
  if (!os().files().stat(path, platform::Follow::Links)) {
    return reject(fmt::format(fmt::runtime(kPathGone), path));
  }
  // A double quote would end the quoted path below early, and Explorer would read the rest as
  // further parameters.
  if (path.find('"') != std::string_view::npos) return reject(std::string(kInvalidPath));
  std::string parameters = fmt::format("/select,\"{}\"", path);
  auto started = os().processes().start_detached(explorer_path(), parameters);
  if (!started) return reject(started.error().text());
  return reply_null();
}

std::vector<std::string> process_arguments() {
  std::lock_guard lock(g_args_mutex);
  // The copy is made under the lock, so the caller can go on reading it while another thread
  // replaces the list.
  return g_args;
}

Answer launch_install_request() {
  // exchange sets the flag and returns its old value in one step, so of two simultaneous calls
  // only one goes on to search the arguments.
  if (g_install_request_taken.exchange(true)) return reply_null();
  std::lock_guard lock(g_args_mutex);
  for (std::size_t i = 0; i < g_args.size(); ++i) {
    if (g_args[i] != "--instalar") continue;
    // Only the first "--instalar" counts, and the argument after it is taken as it stands, even if
    // it looks like another switch.
    return reply(Json(i + 1 < g_args.size() ? g_args[i + 1] : std::string()));
  }
  return reply_null();
}

Answer open_icloud() {
  auto stat = os().files().stat(kICloudClassicExe, platform::Follow::Links);
  // A folder at that path does not count as the program, and a failed stat for whatever reason
  // also leads to the Store edition.
  bool classic = stat && !stat->is_directory();
  auto started = classic ? os().processes().start_detached(kICloudClassicExe, "")
                         : os().processes().start_detached(explorer_path(), kICloudStoreApp);
  if (!started) return reject(fmt::format(fmt::runtime(kICloudFailed), started.error().text()));
  return reply_null();
}

Answer body_list_drives(const Call&) {
  Json out = Json::array();
  for (const core::DriveInfo& drive : core::all_drives()) out.push_back(drive_info_json(drive));
  return reply(out);
}

Answer body_app_info(const Call& call) {
  auto db = TRY(call.state<StartupDb>("db"));
  return app_info(*db);
}

Answer body_reveal_in_explorer(const Call& call) {
  auto path = TRY(call.arg<std::string>("path", read_string));
  return reveal_in_explorer(path);
}

Answer body_launch_install_request(const Call&) { return launch_install_request(); }

Answer body_open_icloud(const Call&) { return open_icloud(); }

Answer body_dev_seed_history(const Call& call) {
  // The state is still asked for, so a failure to get it is answered before the refusal.
  TRY(call.state<AppPaths>("paths"));
  return reject(std::string(kDevelopmentOnly));
}

}  // namespace quib::commands
