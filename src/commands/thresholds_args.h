// Reading the space thresholds from JSON: the record {lowSpaceGb, bigProgramGb, bigInstallerMb,
// bigFileMb} (an object with all four keys, or an array of the four values in that order) and
// the argument "thresholds" of settings_save.
#pragma once

#include <string>
#include <tl/expected.hpp>

#include "commands/command.h"
#include "core/settings/typed_settings.h"

namespace quib::commands {

// Each value a non-negative whole number within 64 bits (15.0 is refused); a zero is accepted
// here and refused when saving. Fails with the reader's reason.
Read<settings::Thresholds> deserialize_thresholds(const JsonIn& in);
// The "thresholds" argument of the call, or its argument-decoding rejection.
tl::expected<settings::Thresholds, std::string> parse_thresholds_arg(const Call& call);

}  // namespace quib::commands
