// The trash command bodies. Each opens its own connection from the database path; the elevated
// forms hand the work to a second copy of the program, which writes its own journal.
#include "commands/trash_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "base/command_line.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/paths/guard.h"
#include "core/tool_runners.h"
#include "core/trash/file_primitives.h"
#include "core/trash/restore_learning.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

// A connection and its trash context; the context borrows the connection, so both live here.
struct OpenTrash {
  db::Database connection;
  trash::TrashContext context;
};

tl::expected<std::unique_ptr<OpenTrash>, std::string> open_connection_and_trash(
    const AppPaths& paths) {
  auto connection = db::open_database(paths.db_path);
  if (!connection) return tl::make_unexpected(connection.error().text());
  auto opened = std::make_unique<OpenTrash>();
  opened->connection = std::move(*connection);
  auto context = trash::open_trash(opened->connection);
  if (!context) return tl::make_unexpected(context.error().text());
  opened->context = std::move(*context);
  return opened;
}

Answer bulk_answer(const Result<trash::BulkResult>& result) {
  if (!result) return reject(result.error().text());
  return reply(bulk_result_json(*result));
}

// Runs the program's own executable elevated in a trash mode and turns the outcome into the
// command's answer.
Answer run_trash_mode_elevated(const AppPaths& paths, std::span<const std::int64_t> ids,
                               std::string_view flag, std::string_view refused,
                               std::string_view partial) {
  auto program = os().processes().own_executable();
  if (!program) return reject(program.error().text());
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) joined += ',';
    joined += std::to_string(ids[i]);
  }
  auto parameters =
      ParameterBuilder().bare(flag).bare(joined).bare(kDbFlag).quoted(paths.db_path).build();
  // A path that no command line can carry starts nothing: the same as a refused prompt.
  if (!parameters) return reject(std::string(refused));
  auto code = core::run_elevated(*program, *parameters);
  if (!code) return reject(core::elevated_failure_text(code.error(), refused));
  if (*code != 0) return reject(std::string(partial));
  return reply_null();
}

tl::expected<std::vector<std::int64_t>, std::string> read_ids(const Call& call) {
  return call.arg<std::vector<std::int64_t>>("ids", list_of<std::int64_t, read_i64>);
}

}  // namespace

Json bulk_result_json(const trash::BulkResult& result) {
  Json out = Json::object();
  out["runId"] = result.run_id;
  out["done"] = result.done;
  out["failed"] = result.failed;
  out["firstError"] = result.first_error ? Json(*result.first_error) : Json(nullptr);
  return out;
}

bool trash_item_needs_admin(const std::vector<std::string>& system_root_components,
                            const trash::ProgramFolders& program_folders,
                            std::string_view original_path) {
  // The path is lower-cased and split once for both questions.
  const auto components = winpath::lowercase_components(original_path);
  if (program_folders.contain(components)) return true;
  return paths::needs_admin_rights(system_root_components, components);
}

namespace {

// Appends `text` as a JSON string, escaped exactly as the reply's serializer escapes it (and
// refused as it refuses it).
void append_json_string(std::string& out, const std::string& text) { out += Json(text).dump(); }

void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

Answer trash_items(const AppPaths& paths) {
  auto connection = db::open_database(paths.db_path);
  if (!connection) return reject(connection.error().text());
  auto stmt = trash::prepare_trash_entry_rows(*connection);
  if (!stmt) return reject(db::format_db_error(stmt.error()));
  auto rows = trash::collect_trash_entry_rows(*stmt);
  if (!rows) return reject(db::format_db_error(rows.error()));
  // What the PC says about its folders is read once for the whole list.
  const auto system_root = winpath::lowercase_components(core::system_drive() + "\\");
  const trash::ProgramFolders program_folders;
  // The reply is written straight into its text, the keys in their order, instead of being
  // built as a tree of JSON values first: a trash of many thousand entries is listed often.
  std::string out;
  out.reserve(rows->size() * 200 + 2);
  out += '[';
  try {
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const trash::TrashListEntry& row = (*rows)[i];
      if (i > 0) out += ',';
      out += "{\"id\":";
      out += std::to_string(row.id);
      out += ",\"actionId\":";
      out += std::to_string(row.accion_id);
      out += ",\"originalPath\":";
      append_json_string(out, row.ruta_original);
      out += ",\"bytes\":";
      out += std::to_string(row.tamano);
      out += ",\"isFolder\":";
      append_json_bool(out, row.es_carpeta);
      out += ",\"addedAt\":";
      append_json_string(out, row.entrada_en);
      out += ",\"deleteAfter\":";
      append_json_string(out, row.borrar_despues_de);
      out += ",\"needsAdmin\":";
      append_json_bool(out, trash_item_needs_admin(system_root, program_folders, row.ruta_original));
      out += '}';
    }
  } catch (const nlohmann::json::exception& e) {
    return reject(e.what());
  }
  out += ']';
  return out;
}

Answer empty_trash(const AppPaths& paths) {
  auto opened = TRY(open_connection_and_trash(paths));
  if (auto swept = trash::remove_restore_leftovers(opened->context); !swept) {
    return reject(swept.error().text());
  }
  auto entries = trash::list_trash_entries(opened->context);
  if (!entries) return reject(entries.error().text());
  return bulk_answer(trash::delete_trash_entries(
      opened->context, *entries, trash::RunOrigin::Manual, kRunEmptyTrash, kMotiveEmptyTrash));
}

Answer delete_trash_items(const AppPaths& paths, std::span<const std::int64_t> ids) {
  auto opened = TRY(open_connection_and_trash(paths));
  const trash::TrashContext& context = opened->context;
  auto entries = trash::list_trash_entries(context);
  if (!entries) return reject(entries.error().text());
  std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
  std::vector<trash::TrashEntry> chosen;
  for (trash::TrashEntry& entry : *entries) {
    if (!wanted.contains(entry.id)) continue;
    if (!context.elevated &&
        paths::needs_admin_rights(context.guard.system_root_components, entry.ruta_original)) {
      continue;
    }
    chosen.push_back(std::move(entry));
  }
  return bulk_answer(trash::delete_trash_entries(context, chosen, trash::RunOrigin::Manual,
                                                 kRunDeleteFromTrash, kMotiveDeleteFromTrash));
}

Answer restore_trash_items(const AppPaths& paths, std::span<const std::int64_t> ids) {
  // The rules learn first, on a connection of their own, so that what they record holds even
  // when the restore then fails; nothing they answer changes the restore.
  if (auto learning = db::open_database(paths.db_path)) {
    (void)trash::learn_from_restored_item(*learning, ids);
  }
  auto opened = TRY(open_connection_and_trash(paths));
  return bulk_answer(trash::restore_trash_entries(opened->context, ids));
}

Answer delete_trash_items_as_admin(const AppPaths& paths, std::span<const std::int64_t> ids) {
  return run_trash_mode_elevated(paths, ids, kDeleteTrashFlag, kAdminDeleteRefused,
                                 kAdminDeletePartial);
}

Answer restore_trash_items_as_admin(const AppPaths& paths, std::span<const std::int64_t> ids) {
  return run_trash_mode_elevated(paths, ids, kRestoreTrashFlag, kAdminRestoreRefused,
                                 kAdminRestorePartial);
}

Answer body_trash_items(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return trash_items(*paths);
}

Answer body_empty_trash(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return empty_trash(*paths);
}

Answer body_delete_trash_items(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto ids = TRY(read_ids(call));
  return delete_trash_items(*paths, ids);
}

Answer body_delete_trash_items_as_admin(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto ids = TRY(read_ids(call));
  return delete_trash_items_as_admin(*paths, ids);
}

Answer body_restore_trash_items(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto ids = TRY(read_ids(call));
  return restore_trash_items(*paths, ids);
}

Answer body_restore_trash_items_as_admin(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto ids = TRY(read_ids(call));
  return restore_trash_items_as_admin(*paths, ids);
}

}  // namespace quib::commands
