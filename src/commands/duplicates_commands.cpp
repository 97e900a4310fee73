// The duplicates command bodies: decode, take the lock where the work moves files, open the
// database and the scope, call the engine, answer.
#include "commands/duplicates_commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "commands/space_commands.h"
#include "commands/trash_commands.h"
#include "core/duplicates/duplicates.h"
#include "core/named_locks.h"
#include "core/organizer/organizer_settings.h"
#include "core/trash/trash_context.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

namespace {

constexpr std::array<std::string_view, 2> kRemoveRequestFields{"keep", "remove"};

// Runs the search or the automatic pass under the lock that is already held. Its error text, or
// nothing when the space overview may follow.
std::optional<std::string> search_and_store(db::Database& connection) {
  auto scope = organizer::library_and_input_folders(connection);
  if (!scope) return scope.error();
  // A switch that cannot be read means test mode: nothing is removed on a guess.
  const bool real = organizer::is_acting_on_real_folders(connection).value_or(false);
  if (!real) {
    auto report = duplicates::find_duplicates(connection, *scope);
    if (!report) return db::sqlite_error_to_string(report.error());
    duplicates::save_duplicate_report(connection, *report);
    return std::nullopt;
  }
  auto context = trash::open_trash(connection);
  if (!context) return context.error().text();
  // With the summary gone the automatic pass cannot skip.
  (void)connection.execute("DELETE FROM ajustes WHERE clave = 'duplicados'");
  auto pass = duplicates::auto_remove_duplicates(connection, *context, *scope, os().clock().now());
  if (!pass) return pass.error().text();
  return std::nullopt;
}

}  // namespace

Read<duplicates::RemoveRequest> read_remove_request(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "RemoveRequest", kRemoveRequestFields));
  duplicates::RemoveRequest out;
  out.keep = TRY(record.field(0, read_string));
  out.remove = TRY(record.field(1, list_of<std::string, read_string>));
  return out;
}

Answer duplicates_find(const AppPaths& paths) {
  auto connection = db::open_database(paths.db_path);
  if (!connection) return reject(connection.error().text());
  auto scope = organizer::library_and_input_folders(*connection);
  if (!scope) return reject(scope.error());
  auto report = duplicates::find_duplicates(*connection, *scope);
  if (!report) return reject(db::sqlite_error_to_string(report.error()));
  return duplicates::duplicate_report_json(*report);
}

Answer duplicates_summary(const AppPaths& paths) {
  auto connection = db::open_database(paths.db_path);
  if (!connection) return reject(connection.error().text());
  auto summary = duplicates::load_duplicate_summary(*connection);
  if (!summary) return reply_null();
  return reply(nlohmann::ordered_json(summary->total));
}

Answer duplicates_remove(const AppPaths& paths,
                         std::span<const duplicates::RemoveRequest> requests) {
  std::size_t named = 0;
  for (const auto& request : requests) named += 1 + request.remove.size();
  if (named > kMaxRemovePaths) return reject(std::string(kTooManyCopies));
  return remove_within_scope(paths, [&](trash::TrashContext& context,
                                        const duplicates::SearchScope& scope) {
    return duplicates::remove_duplicates(context, scope, requests);
  });
}

Answer space_search_duplicates(const AppPaths& paths) {
  {
    auto lock = core::wait_maintenance_mutex();
    if (!lock) return reject(std::string(core::kBusyText));
    auto connection = db::open_database(paths.db_path);
    if (!connection) return reject(connection.error().text());
    if (auto failed = search_and_store(*connection)) return reject(std::move(*failed));
  }
  // The lock is released before the overview, which opens its own connection.
  return space_overview(paths);
}

Answer body_duplicates_find(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return duplicates_find(*paths);
}

Answer body_duplicates_summary(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return duplicates_summary(*paths);
}

Answer body_duplicates_remove(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto requests = TRY(call.arg<std::vector<duplicates::RemoveRequest>>(
      "requests", list_of<duplicates::RemoveRequest, read_remove_request>));
  return duplicates_remove(*paths, requests);
}

Answer body_space_search_duplicates(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return space_search_duplicates(*paths);
}

}  // namespace quib::commands
