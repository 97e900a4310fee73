// The JSON forms of the wizard's folder-structure items and rule choices.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "commands/json_in.h"
#include "core/wizard/wizard_rules.h"

namespace quib::commands {

inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

// [{"path", "exists"}, …]; a path that is not UTF-8 fails the whole list with
// "path contains invalid UTF-8 characters".
tl::expected<nlohmann::ordered_json, std::string> structure_folders_json(
    std::span<const wizard::StructureFolder> folders);

// {"id", "active", "days"} (all required; an array of the three in order is read too): the id a
// signed 64-bit integer, active a boolean, days any number.
Read<wizard::RuleChoice> read_rule_choice(const JsonIn& in);

}  // namespace quib::commands
