// Bodies of the assistant's commands: decode, take what the work needs, call the assistant,
// answer. The dispatcher runs them on the runtime's blocking pool.
#include "commands/assistant_commands.h"

#include <nlohmann/json.hpp>

#include "base/win_path.h"
#include "core/assistant/conversation.h"
#include "core/assistant/pipeline.h"
#include "core/assistant/question_log.h"
#include "core/drives.h"
#include "core/named_locks.h"
#include "core/settings/settings_store.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

namespace {

using Json = nlohmann::ordered_json;

// Answers the assistant's commands over a common preparation: the application paths, the
// assistant's folder and a fresh connection are gathered in a Frame, and the first one that fails
// ends the command with its text. The core assistant functions then work on that connection, and
// their results become JSON replies. Asking a question also takes a named lock for its whole
// duration and sends the answer's fragments as events before the final reply.
tl::expected<db::Database, std::string> open(const AppPaths& paths) {
  auto db = db::open_database(paths.db_path);
  if (!db) return tl::make_unexpected(db::format_db_error(db.error()));
  return std::move(*db);
}

// What every assistant command does first: its states, the assistant's folder and its own
// connection.
struct Frame {
  std::shared_ptr<AppPaths> paths;
  // Only body_assistant_state passes this on; the other bodies still fail when it cannot be
  // resolved.
  std::string folder;
  db::Database db;
};

tl::expected<Frame, std::string> frame(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  // Resolved before the connection, so a failure here opens no database.
  auto folder = TRY(assistant_folder());
  auto db = TRY(open(*paths));
  return Frame{std::move(paths), std::move(folder), std::move(db)};
}

}  // namespace

void emit_ai_token(const EmitFn& emit, std::string_view fragment) {
  if (!emit) return;
  // The event carries a quoted JSON string: the fragment a"b goes out as "a\"b". Invalid UTF-8 is
  // replaced instead of throwing in the middle of an answer.
  emit(kAiTokenEvent, nlohmann::json(std::string(fragment))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Json assistant_state_json(const assistant::AssistantState& state) {
  Json history = Json::array();
  for (const auto& turn : state.history) history.push_back(assistant::serialize_turn(turn));
  Json out = Json::object();
  out["ready"] = state.ready;
  out["online"] = state.online;
  out["history"] = std::move(history);
  return out;
}

tl::expected<std::string, std::string> assistant_folder() {
  auto exe = os().processes().own_executable();
  if (!exe) return tl::make_unexpected(exe.error().text());
  auto folder = winpath::parent(*exe);
  // An executable path without a parent is answered with the system's path-not-found text.
  if (!folder) return tl::make_unexpected(OsError{win::kPathNotFound, ""}.text());
  return winpath::join(*folder, assistant::kAssistantFolderName);
}

Answer body_assistant_ask(const Call& call) {
  auto service = TRY(call.state<AssistantService>("assistant"));
  auto question = TRY(call.arg<std::string>("question", read_string));
  auto work = TRY(frame(call));
  // Does not wait: a question that arrives while the lock is held gets kAssistantBusy. Every TRY
  // stands above this line, since an early return below it would skip the release.
  auto lock = core::try_lock_named_mutex(core::kAssistantMutex);
  if (!lock) return reject(std::string(kAssistantBusy));
  // The work sits in a lambda so that its early rejects return here and still pass through the
  // release below. A TRY added inside would also leave only the lambda.
  auto answer = [&]() -> Answer {
    auto root = settings::library_root(work.db, core::all_drives());
    if (!root) return reject(root.error().text());
    auto turn = assistant::ask_assistant(
        work.db, *root, question,
        [&](std::string_view fragment) { emit_ai_token(call.emit(), fragment); }, service->ai);
    if (!turn) return reject(std::move(turn).error());
    // The complete turn is the reply, whether or not a sink received the fragments.
    return reply(assistant::serialize_turn(*turn));
  }();
  core::release_named_mutex(std::move(*lock));
  return answer;
}

Answer body_assistant_state(const Call& call) {
  auto service = TRY(call.state<AssistantService>("assistant"));
  auto work = TRY(frame(call));
  auto state = assistant::assistant_status(work.db, work.folder, service->ai);
  if (!state) return reject(std::move(state).error());
  return reply(assistant_state_json(*state));
}

Answer body_assistant_rate(const Call& call) {
  // Both arguments are decoded before the frame, so a bad one opens no connection.
  auto id = TRY(call.arg<std::int64_t>("id", read_i64));
  auto useful = TRY(call.arg<bool>("useful", read_bool));
  auto work = TRY(frame(call));
  auto rated = assistant::rate_answer(work.db, id, useful);
  if (!rated) return reject(std::move(rated).error());
  return reply_null();
}

Answer body_assistant_forget(const Call& call) {
  auto work = TRY(frame(call));
  auto started = assistant::start_new_conversation(work.db);
  if (!started) return reject(std::move(started).error());
  return reply_null();
}

Answer body_assistant_warmup(const Call& call) {
  auto work = TRY(frame(call));
  return reply_null();
}

}  // namespace quib::commands
