// The hand-over and retirement commands: taking the background work over from the previous
// self-made system and giving it back, the survey of what is left of that system, and its
// retirement into a keepsake folder. Registered like every command; this version's interface
// calls none of them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "commands/app_state.h"
#include "commands/command.h"
#include "core/retire/previous_system.h"
#include "core/retire/retire.h"

namespace quib::commands {

// {"folder","folderBytes","tasks","shortcuts","pathEntries","retired"} in this order.
nlohmann::ordered_json retire_preview_json(const retire::RetirePreview& preview);
// {"tasksRemoved","shortcutsRemoved","pathCleaned","archive","problems"} in this order.
nlohmann::ordered_json retire_result_json(const retire::RetireResult& result);

// hand_over_background, then the cleanup overview read after the switch.
Answer take_over(const AppPaths& paths);
// give_background_back, then the cleanup overview.
Answer give_back(const AppPaths& paths);
// The survey below the library root (chosen and stored when none is set).
Answer retire_preview(const AppPaths& paths);
// Refused with kNotHandedOver unless actuar_en_carpetas_reales is "1" (or when that cannot be
// read); then retire_previous_system below the library root.
Answer retire_old_system(const AppPaths& paths);

Answer body_take_over(const Call& call);
Answer body_give_back(const Call& call);
Answer body_retire_preview(const Call& call);
Answer body_retire_old_system(const Call& call);

}  // namespace quib::commands
