// The argument "thresholds" of settings_save and of the wizard's choices, read with the settings'
// own record reader (settings::deserialize_thresholds).
#pragma once

#include <string>
#include <tl/expected.hpp>

#include "commands/command.h"
#include "core/settings/typed_settings.h"

namespace quib::commands {

using settings::deserialize_thresholds;

// The "thresholds" argument of the call, or its argument-decoding rejection.
tl::expected<settings::Thresholds, std::string> parse_thresholds_arg(const Call& call);

}  // namespace quib::commands
