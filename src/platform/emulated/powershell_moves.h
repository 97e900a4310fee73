// Internal to the emulated backend: the PowerShell scripts of the program moves, answered from
// the PC's state the way Windows would: who uses a folder (the process list and the services'
// ImagePath values) and the three Appx scripts over the Store state's volumes and packages.
#pragma once

#include <optional>
#include <string_view>

#include "platform/emulated/builtin_tools.h"

namespace quib::platform::emulated {

std::optional<OsResult<ToolRun>> answer_folder_users(const ToolCall& call, std::string_view script);
std::optional<OsResult<ToolRun>> answer_appx_volume_ready(const ToolCall& call,
                                                          std::string_view script);
std::optional<OsResult<ToolRun>> answer_appx_volume_prepare(const ToolCall& call,
                                                            std::string_view script);
std::optional<OsResult<ToolRun>> answer_appx_move(const ToolCall& call, std::string_view script);

}  // namespace quib::platform::emulated
