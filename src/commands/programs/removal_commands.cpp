// The removal command bodies: decode, call the removal engines, answer.
#include "commands/programs/removal_commands.h"

#include <nlohmann/json.hpp>

#include "base/command_line.h"
#include "commands/trash_commands.h"
#include "core/drives.h"
#include "core/named_locks.h"
#include "core/organizer/organizer_settings.h"
#include "core/settings/settings_store.h"
#include "core/tool_runners.h"
#include "core/trash/trash_context.h"
#include "base/cli_args.h"
#include "db/db_path.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

using programs::CleanupResult;

// What a clean-up body does once the lock is held, the database open, the real mode checked
// and the trash context built.
using CleanupWork = std::function<Result<CleanupResult>(db::Database&, trash::TrashContext&,
                                                        const std::string& library_root)>;

// The frame of leftovers_remove and program_cleanup: the maintenance lock (waited for), the
// database, real mode only, the library root and the trash context.
Answer run_cleanup(const AppPaths& paths, std::string_view test_mode_text,
                   const CleanupWork& work) {
  // The lock comes before the database is opened, so the mode, the library root and the trash
  // context are all read while no other holder of the maintenance lock is at work. Declared first,
  // it is also destroyed last, after the context and the connection.
  auto lock = core::wait_maintenance_mutex();
  if (!lock) return reject(std::string(core::kBusyText));
  auto connection = db::open_database(paths.db_path);
  if (!connection) return reject(connection.error().text());
  // A setting that cannot be read counts as test mode: both cases end here with the caller's text,
  // before the trash is opened or anything is removed.
  auto real = organizer::is_acting_on_real_folders(*connection);
  if (!real || !*real) return reject(std::string(test_mode_text));
  // The root is worked out against the drives present at this moment, not against a list kept from
  // earlier.
  auto root = settings::library_root(*connection, core::all_drives());
  if (!root) return reject(root.error().text());
  auto context = trash::open_trash(*connection);
  if (!context) return reject(context.error().text());
  // The work runs synchronously inside this frame, so the references it gets, and those its lambda
  // captured, stay valid for the whole call. It must not keep them after it returns.
  auto result = work(*connection, *context, *root);
  if (!result) return reject(result.error().text());
  return reply(cleanup_result_json(*result));
}

// An absent text becomes a JSON null, so the key is still written and a reader can tell "no error"
// from an empty text.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

// The kind decides under which key the single value travels: a Store method with value "abc" gives
// {"kind":"store","family":"abc"}, while a Quiet one gives {"kind":"quiet","command":"abc"}. A
// reader has to look at "kind" first.
Json serialize_uninstall_method(const programs::UninstallMethod& method) {
  Json out = Json::object();
  // There is no default branch: a kind added to the enum needs its own case here, or its object
  // goes out empty.
  switch (method.kind) {
    case programs::UninstallKind::Store:
      out["kind"] = "store";
      out["family"] = method.value;
      break;
    case programs::UninstallKind::Orphan:
      out["kind"] = "orphan";
      out["registry_path"] = method.value;
      break;
    case programs::UninstallKind::Quiet:
      out["kind"] = "quiet";
      out["command"] = method.value;
      break;
    case programs::UninstallKind::Normal:
      out["kind"] = "normal";
      out["command"] = method.value;
      break;
  }
  return out;
}

Json serialize_uninstall_reply(const programs::UninstallReply& reply) {
  Json out = Json::object();
  out["method"] = serialize_uninstall_method(reply.method);
  out["finished"] = reply.finished;
  return out;
}

// ordered_json keeps the keys in the order they are inserted, so the order of these lines is the
// order of the answer.
Json cleanup_result_json(const CleanupResult& result) {
  Json out = Json::object();
  out["checked"] = result.checked;
  out["installed"] = result.installed;
  out["uninstalled"] = result.uninstalled;
  out["warnings"] = result.warnings;
  out["removed"] = result.removed;
  out["removedBytes"] = result.removed_bytes;
  out["waitingAdmin"] = result.waiting_admin;
  out["firstError"] = optional_text(result.first_error);
  return out;
}

Json uninstall_check_json(const programs::UninstallCheck& check) {
  Json found = Json::array();
  for (const programs::FoundItem& item : check.found) {
    Json entry = Json::object();
    entry["path"] = item.path;
    entry["bytes"] = item.bytes;
    // Only Folder gives "carpeta"; every other kind is written as "acceso".
    entry["kind"] = item.kind == programs::FoundKind::Folder ? "carpeta" : "acceso";
    entry["needsAdmin"] = item.needs_admin;
    found.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["program"] = check.program;
  out["found"] = std::move(found);
  return out;
}

// The engine gets the database path rather than a connection, and this body takes no maintenance
// lock itself. Its error is already a text, so it goes to reject without .text().
Answer body_program_uninstall(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto key = TRY(call.arg<std::string>("key", read_string));
  auto answer = programs::uninstall_program_task(paths->db_path, key);
  if (!answer) return reject(answer.error());
  return reply(serialize_uninstall_reply(*answer));
}

Answer body_program_uninstall_check(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto key = TRY(call.arg<std::string>("key", read_string));
  // The check waits for the same lock as the clean-ups, so it does not look at the leftovers while
  // one of them is removing.
  auto lock = core::wait_maintenance_mutex();
  if (!lock) return reject(std::string(core::kBusyText));
  auto connection = db::open_database(paths->db_path);
  if (!connection) return reject(connection.error().text());
  auto root = settings::library_root(*connection, core::all_drives());
  if (!root) return reject(root.error().text());
  auto check = programs::check_uninstall_result(*connection, *root, key);
  if (!check) return reject(check.error().text());
  // Two levels are unpacked: a failed check was rejected above, a check with nothing inside
  // answers null, and only a filled one becomes JSON.
  if (!*check) return reply_null();
  return reply(uninstall_check_json(**check));
}

Answer body_leftovers_summary(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto connection = db::open_database(paths->db_path);
  if (!connection) return reject(connection.error().text());
  // The answer is the bare value, not an object. No lock is taken, so asking for it never waits
  // behind a clean-up.
  return reply(Json(programs::safe_leftovers_bytes(*connection)));
}

Answer body_leftovers_remove(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto folders =
      TRY(call.arg<std::vector<std::string>>("folders", list_of<std::string, read_string>));
  // The two clean-up commands share run_cleanup and differ in the engine they call and in the
  // refusal text, which names the screen where test mode is switched off: Limpiar here, Ajustes in
  // program_cleanup.
  return run_cleanup(*paths, kLeftoversTestModeCleanup,
                     [&](db::Database& db, trash::TrashContext& context, const std::string& root) {
                       return programs::remove_chosen_leftovers(db, context, root, folders);
                     });
}

Answer body_program_cleanup(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto folders =
      TRY(call.arg<std::vector<std::string>>("folders", list_of<std::string, read_string>));
  return run_cleanup(*paths, kLeftoversTestModeSettings,
                     [&](db::Database& db, trash::TrashContext& context, const std::string& root) {
                       // The clock is read inside the lambda, so the moment passed on is taken
                       // after the wait for the lock and not when the command arrived.
                       return programs::remove_leftovers_and_broken_shortcuts(
                           db, context, root, folders, false, os().clock().now());
                     });
}

Answer body_program_cleanup_admin(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  // The elevated copy refuses such a path; nothing is asked of the user for it.
  if (!is_db_path_arg(paths->db_path)) return reject(std::string(kUnusableDbPath));
  {
    // The inner block closes this connection before the elevated process is started on the same
    // database. The mode is checked here first, so in test mode nothing is launched.
    auto connection = db::open_database(paths->db_path);
    if (!connection) return reject(connection.error().text());
    auto real = organizer::is_acting_on_real_folders(*connection);
    if (!real || !*real) return reject(std::string(kLeftoversTestModeSettings));
  }
  auto program = os().processes().own_executable();
  if (!program) return reject(program.error().text());
  // The elevated process receives only the clean-up flag and the database path; this command takes
  // no folder list. The path is quoted because it may contain spaces.
  auto parameters = ParameterBuilder()
                        .bare(kCleanLeftoversFlag)
                        .bare(kDbFlag)
                        .quoted(paths->db_path)
                        .build();
  // Nothing has been started yet, so the refusal text, which says that nothing was removed, holds
  // here too.
  if (!parameters) return reject(std::string(kCleanupAdminRefused));
  // Two outcomes are kept apart: no exit code means that the elevated run itself failed, and a
  // code other than 0 means that it ran but did not finish everything.
  auto code = core::run_elevated(*program, *parameters);
  if (!code) return reject(core::elevated_failure_text(code.error(), kCleanupAdminRefused));
  if (*code != 0) return reject(std::string(kCleanupAdminPartial));
  // Only an exit code comes back from the other process, so success carries no counts, unlike the
  // answer of run_cleanup.
  return reply_null();
}

}  // namespace quib::commands
