// Internal to the emulated backend: the PowerShell scripts of the program moves, answered from
// the PC's state the way Windows would: who uses a folder (the process list and the services'
// ImagePath values) and the three Appx scripts over the Store state's volumes and packages.
#pragma once

#include <optional>
#include <string_view>

#include "platform/emulated/emulated_state.h"
#include "platform/processes.h"

namespace quib::platform::emulated {

// The answer to a "-Command" script, or nothing when the script is none of these.
std::optional<OsResult<ToolRun>> answer_move_script(State& state, std::string_view script);

}  // namespace quib::platform::emulated
