// The events the application pushes to the interface, each written as its JSON payload.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"

namespace quib::app {

inline constexpr std::string_view kDataChangedEvent = "quib-data-changed";
inline constexpr std::string_view kOrganizerAutoEvent = "organizer://auto";

// "quib-data-changed" with the section names as a JSON array, in the given order.
void emit_data_changed(const commands::EmitFn& emit, const std::vector<std::string>& sections);

}  // namespace quib::app
