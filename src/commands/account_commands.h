// The account and feedback commands: the status, the Google sign-in, signing out, the sharing
// switch and a message to the feedback queue; and the JSON of their records.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "commands/command.h"
#include "core/account/feedback.h"
#include "core/account/status.h"

namespace quib::commands {

// {"available", "profile"}: the profile in its stored form, or null.
nlohmann::ordered_json account_status_json(const account::AccountStatus& status);
// {"sent"}.
nlohmann::ordered_json feedback_result_json(const account::FeedbackResult& result);
// Feedback from an object {kind, area, text, diagnostics (optional, false)} or an array of
// those values in that order.
Read<account::Feedback> read_feedback(const JsonIn& in);

// Bodies: account_status, account_sign_in (it waits for the browser for up to 300 s on its own
// command task), account_sign_out (null), account_set_sharing ({"on": bool}) and feedback_send
// ({"feedback": Feedback}). Each opens its own connection first (a failure answers
// format_db_error's text).
Answer body_account_status(const Call& call);
Answer body_account_sign_in(const Call& call);
Answer body_account_sign_out(const Call& call);
Answer body_account_set_sharing(const Call& call);
Answer body_feedback_send(const Call& call);

}  // namespace quib::commands
