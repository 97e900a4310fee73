// The organizer's commands: the overview of a Target, a pass now, the input folders, the test
// copy and the latest organized moves.
#pragma once

#include <string>

#include "commands/command.h"
#include "core/organizer/organizer_settings.h"

namespace quib::commands {

// The reply of organizer_overview and prepare_test_copy.
Answer organizer_overview(const std::string& db_path, organizer::Target target);

Answer body_organizer_overview(const Call& call);
Answer body_organize_now(const Call& call);
Answer body_add_input_folder(const Call& call);
Answer body_remove_input_folder(const Call& call);
Answer body_prepare_test_copy(const Call& call);
Answer body_recent_organized(const Call& call);

}  // namespace quib::commands
