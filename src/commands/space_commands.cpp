// The space command bodies: decode, open the database and the scope, call the engine, answer.
#include "commands/space_commands.h"

#include <nlohmann/json.hpp>

#include "commands/trash_commands.h"
#include "core/named_locks.h"
#include "core/organizer/organizer_settings.h"
#include "core/trash/trash_context.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

// Reports what could be freed and moves chosen files to the trash. The queries open the database,
// load the library and input folders as the search scope and pass both to the engine. Removal
// takes the same steps inside a shared frame that also holds the maintenance lock, opens the trash
// and receives the actual removal as a callback. The JSON helpers fix the key order and write
// missing text as null, and a step that fails ends the command with a rejection.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json big_file_json(const duplicates::BigFile& file) {
  Json out = Json::object();
  out["path"] = file.path;
  out["bytes"] = file.bytes;
  out["modified"] = optional_text(file.modified);
  out["accessed"] = optional_text(file.accessed);
  return out;
}

}  // namespace

Json leftover_json(const programs::Leftover& leftover) {
  Json out = Json::object();
  out["path"] = leftover.path;
  out["bytes"] = leftover.bytes;
  out["safe"] = leftover.safe;
  out["program"] = optional_text(leftover.program);
  out["approved"] = leftover.approved;
  out["needsAdmin"] = leftover.needs_admin;
  out["error"] = optional_text(leftover.error);
  return out;
}

Json big_files_json(const duplicates::BigFiles& files) {
  Json out = Json::object();
  // Both keys start as empty arrays, so a list without files is sent as [] and not as null or a
  // missing key.
  out["big"] = Json::array();
  for (const auto& file : files.big) out["big"].push_back(big_file_json(file));
  out["unused"] = Json::array();
  for (const auto& file : files.unused) out["unused"].push_back(big_file_json(file));
  return out;
}

Answer space_overview(const AppPaths& paths) {
  auto connection = db::open_database(paths.db_path);
  if (!connection) return reject(connection.error().text());
  auto scope = organizer::library_and_input_folders(*connection);
  if (!scope) return reject(scope.error());
  auto overview = duplicates::gather_space_overview(*connection, *scope);
  if (!overview) return reject(db::sqlite_error_to_string(overview.error()));
  // The report is spliced in as the text its own writer gives, so it reads as it is stored.
  Json leftovers = Json::array();
  for (const auto& leftover : overview->leftovers) leftovers.push_back(leftover_json(leftover));
  // reply gives finished JSON text, so this part and the leftovers are each serialized and checked
  // before they are joined.
  auto files = reply(big_files_json(overview->files));
  if (!files) return files;
  auto listed = reply(leftovers);
  if (!listed) return listed;
  const std::string report = overview->duplicates
                                 ? duplicates::duplicate_report_json(*overview->duplicates)
                                 : std::string("null");
  // The parts are joined without escaping, so each must be complete JSON by itself. With no
  // report, files or leftovers the answer is
  // {"duplicates":null,"files":{"big":[],"unused":[]},"leftovers":[]}.
  return R"({"duplicates":)" + report + R"(,"files":)" + *files + R"(,"leftovers":)" + *listed +
         "}";
}

Answer big_files(const AppPaths& paths) {
  auto connection = db::open_database(paths.db_path);
  if (!connection) return reject(connection.error().text());
  auto scope = organizer::library_and_input_folders(*connection);
  if (!scope) return reject(scope.error());
  // The current time is passed in, converted to the FileDuration unit the search expects; the cast
  // drops any finer part.
  auto files = duplicates::find_big_or_unused_files(
      *connection, *scope,
      std::chrono::time_point_cast<platform::FileDuration>(os().clock().now()));
  if (!files) return reject(db::sqlite_error_to_string(files.error()));
  return reply(big_files_json(*files));
}

Answer remove_within_scope(const AppPaths& paths, const ScopedRemoval& remove) {
  // Taken before the database is opened, so the scope is read and the removal done under one hold
  // of the lock. Being declared first, it is destroyed last, after the trash context and the
  // connection.
  auto lock = core::wait_maintenance_mutex();
  if (!lock) return reject(std::string(core::kBusyText));
  auto connection = db::open_database(paths.db_path);
  if (!connection) return reject(connection.error().text());
  auto scope = organizer::library_and_input_folders(*connection);
  if (!scope) return reject(scope.error());
  auto context = trash::open_trash(*connection);
  if (!context) return reject(context.error().text());
  // The frame checks no paths itself: it only hands over the scope, and the callback has to hold
  // each path to it.
  auto result = remove(*context, *scope);
  if (!result) return reject(result.error().text());
  return reply(bulk_result_json(*result));
}

Answer trash_files(const AppPaths& paths, std::span<const std::string> files) {
  // Capturing by reference works because the frame calls the lambda before it returns and does not
  // keep it.
  return remove_within_scope(paths, [&](trash::TrashContext& context,
                                        const duplicates::SearchScope& scope) {
    return duplicates::remove_big_files(context, scope, files, duplicates::kBigFilesReason);
  });
}

Answer body_space_overview(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return space_overview(*paths);
}

Answer body_big_files(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return big_files(*paths);
}

Answer body_trash_files(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  // This vector owns the strings; trash_files sees them only through a span, so it must live until
  // that call returns.
  auto files = TRY(call.arg<std::vector<std::string>>("files", list_of<std::string, read_string>));
  return trash_files(*paths, files);
}

}  // namespace quib::commands
