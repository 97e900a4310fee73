// Bodies of the account and feedback commands: decode, open the connection, call the account
// engine, answer.
#include "commands/account_commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/account/profile.h"
#include "core/account/sign_in.h"
#include "db/open.h"

namespace quib::commands {

namespace {

using Json = nlohmann::ordered_json;

// Each body turns one command into a call to the account engine: it opens a database connection of
// its own, hands it over and converts the outcome into a JSON reply or an error text. Arguments
// are decoded before the connection is opened, so a malformed one is answered without touching the
// database. Nothing is kept between calls.
constexpr std::array<std::string_view, 4> kFeedbackFields{"kind", "area", "text", "diagnostics"};

tl::expected<db::Database, std::string> open(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto db = db::open_database(paths->db_path);
  if (!db) return tl::make_unexpected(db::format_db_error(db.error()));
  return std::move(*db);
}

}  // namespace

Json account_status_json(const account::AccountStatus& status) {
  Json out = Json::object();
  out["available"] = status.available;
  // The key is present even without a profile; it then holds an explicit null.
  out["profile"] = status.profile ? account::profile_json(*status.profile) : Json(nullptr);
  return out;
}

Json feedback_result_json(const account::FeedbackResult& result) {
  Json out = Json::object();
  out["sent"] = result.sent;
  return out;
}

Read<account::Feedback> read_feedback(const JsonIn& in) {
  // The numbers passed to field are positions in kFeedbackFields, so both must change together: 0
  // is kind, 3 is diagnostics.
  auto record = TRY(RecordIn::open(in, "Feedback", kFeedbackFields, 3));
  account::Feedback feedback;
  feedback.kind = TRY(record.field(0, read_string));
  feedback.area = TRY(record.field(1, read_string));
  feedback.text = TRY(record.field(2, read_string));
  // May be left out: {"kind":"k","area":"a","text":"t"} reads with diagnostics false.
  feedback.diagnostics = TRY(record.field_or(3, read_bool, false));
  return feedback;
}

Answer body_account_status(const Call& call) {
  auto db = TRY(open(call));
  // The status call has no error branch, so opening the connection is the one failure answered
  // here.
  return reply(account_status_json(account::account_status_core(db)));
}

Answer body_account_sign_in(const Call& call) {
  auto db = TRY(open(call));
  auto profile = account::sign_in_with_google(db);
  if (!profile) return reject(std::move(profile).error());
  return reply(account::profile_json(*profile));
}

Answer body_account_sign_out(const Call& call) {
  auto db = TRY(open(call));
  auto done = account::sign_out(db);
  if (!done) return reject(std::move(done).error());
  return reply_null();
}

Answer body_account_set_sharing(const Call& call) {
  auto on = TRY(call.arg<bool>("on", read_bool));
  auto db = TRY(open(call));
  auto profile = account::set_profile_sharing(db, on);
  if (!profile) return reject(std::move(profile).error());
  // Answers the profile the engine returned, not the switch value that was sent.
  return reply(account::profile_json(*profile));
}

Answer body_feedback_send(const Call& call) {
  auto feedback = TRY(call.arg<account::Feedback>("feedback", read_feedback));
  auto db = TRY(open(call));
  auto result = account::submit_feedback(db, feedback);
  if (!result) return reject(std::move(result).error());
  return reply(feedback_result_json(*result));
}

}  // namespace quib::commands
