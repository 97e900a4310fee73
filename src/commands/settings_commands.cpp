// The settings command bodies: decode, open the database, call the engine, answer.
#include "commands/settings_commands.h"

#include <nlohmann/json.hpp>

#include "db/open.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

Json serialize_drive_problem(const health::DriveProblem& problem) {
  Json out = Json::object();
  out["letter"] = problem.letter;
  out["level"] = status::serialize_check_level(problem.level);
  out["detail"] = problem.detail;
  return out;
}

Answer body_drives_health(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto device_changed = TRY(call.optional_arg<bool>("deviceChanged", read_bool));
  auto connection = db::open_database(paths->db_path);
  if (!connection) return reject(connection.error().text());
  const auto refresh = device_changed.value_or(false) ? health::ProbeRefresh::Always
                                                      : health::ProbeRefresh::WhenStale;
  Json entries = Json::array();
  for (const auto& problem : health::drives_health(*connection, refresh)) {
    entries.push_back(serialize_drive_problem(problem));
  }
  return reply(entries);
}

}  // namespace quib::commands
