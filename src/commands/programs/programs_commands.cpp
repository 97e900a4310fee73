// The bodies of the programs commands.
#include "commands/programs/programs_commands.h"

#include <nlohmann/json.hpp>

#include "db/open.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

Json program_event_json(const programs::ProgramEvent& event) {
  Json out = Json::object();
  out["at"] = event.at;
  out["kind"] = event.kind;
  out["name"] = event.name;
  out["detail"] = event.detail ? Json(*event.detail) : Json(nullptr);
  return out;
}

Answer program_installations(const AppPaths& paths) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  auto events = programs::list_installations(*db);
  if (!events) return reject(events.error().text());
  Json out = Json::array();
  for (const auto& event : *events) out.push_back(program_event_json(event));
  return reply(out);
}

Answer body_program_installations(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return program_installations(*paths);
}

}  // namespace quib::commands
