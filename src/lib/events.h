// The events the application pushes to the interface, each written as its JSON payload.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"

namespace quib::app {

inline constexpr std::string_view kDataChangedEvent = "quib-data-changed";
inline constexpr std::string_view kAiTokenEvent = "quib-ia-token";
inline constexpr std::string_view kOrganizerAutoEvent = "organizer://auto";

// "quib-data-changed" with the section names as a JSON array, in the given order.
void emit_data_changed(const commands::EmitFn& emit, const std::vector<std::string>& sections);
// "quib-ia-token" with one fragment of a streamed answer as a JSON string.
void emit_ai_token(const commands::EmitFn& emit, std::string_view fragment);

}  // namespace quib::app
