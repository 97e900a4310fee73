// Bodies of the program move commands.
#include "commands/programs/move_commands.h"

#include <nlohmann/json.hpp>

namespace quib::commands {

using Json = nlohmann::ordered_json;

// method.value has a meaning that depends on the kind: an id for Winget, a folder for Link. For
// another kind the value is not written, so a new kind that uses it needs its own line here.
Json move_method_json(const programs::MoveMethod& method) {
  Json out = Json::object();
  out["kind"] = programs::move_kind_name(method.kind);
  if (method.kind == programs::MoveKind::Winget) out["id"] = method.value;
  if (method.kind == programs::MoveKind::Link) out["folder"] = method.value;
  return out;
}

// Both arrays are written even when empty, so a reply with no programs is {"movable": [],
// "blocked": []}. The blocked ones carry a reason in place of a method.
Json movable_programs_json(const programs::MovableProgramsReply& reply) {
  Json movable = Json::array();
  for (const auto& program : reply.movable) {
    Json item = Json::object();
    item["key"] = program.key;
    item["method"] = move_method_json(program.method);
    movable.push_back(std::move(item));
  }
  Json blocked = Json::array();
  for (const auto& program : reply.blocked) {
    Json item = Json::object();
    item["key"] = program.key;
    item["reason"] = program.reason;
    blocked.push_back(std::move(item));
  }
  Json out = Json::object();
  out["movable"] = std::move(movable);
  out["blocked"] = std::move(blocked);
  return out;
}

Json move_reply_json(const programs::MoveReply& reply) {
  Json out = Json::object();
  out["ok"] = reply.ok;
  out["message"] = reply.message;
  out["waiting"] = reply.waiting;
  return out;
}

Answer programs_movable(const AppPaths& paths) {
  auto reply = programs::programs_movable(paths.db_path);
  if (!reply) return reject(reply.error());
  // The local variable reply hides the function of the same name, so the call needs its namespace.
  return commands::reply(movable_programs_json(*reply));
}

// A rejection means that the task produced no MoveReply. A move that ended with ok false, or that
// is waiting, is a normal reply, and the caller has to read those fields.
Answer program_move(const AppPaths& paths, std::string_view key, bool allow_reinstall) {
  auto moved = programs::move_program_task(paths.db_path, key, allow_reinstall);
  if (!moved) return reject(moved.error());
  return reply(move_reply_json(*moved));
}

Answer body_programs_movable(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return programs_movable(*paths);
}

// "allowReinstall" is read as a required argument, so the caller must state the choice; there is
// no default.
Answer body_program_move(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto key = TRY(call.arg<std::string>("key", read_string));
  auto allow = TRY(call.arg<bool>("allowReinstall", read_bool));
  return program_move(*paths, key, allow);
}

}  // namespace quib::commands
