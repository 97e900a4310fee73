// The wizard's records as the command layer reads and writes them.
#include "commands/wizard_rules_json.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace quib::commands {
namespace {

// The positions are the indexes that read_rule_choice uses, and the order of the values in the
// array form.
constexpr std::array<std::string_view, 3> kChoiceFields = {"id", "active", "days"};

}  // namespace

tl::expected<nlohmann::ordered_json, std::string> structure_folders_json(
    std::span<const wizard::StructureFolder> folders) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const wizard::StructureFolder& folder : folders) {
    // Checked before the path enters the tree, because nlohmann::json throws when it serializes a
    // string that is not valid UTF-8. Here it becomes an ordinary error, and the items already
    // built are discarded.
    if (!text::valid_utf8(folder.path)) return tl::make_unexpected(std::string(kInvalidUtf8Path));
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["path"] = folder.path;
    item["exists"] = folder.exists;
    out.push_back(std::move(item));
  }
  return out;
}

Read<wizard::RuleChoice> read_rule_choice(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "RuleChoice", kChoiceFields));
  wizard::RuleChoice out;
  out.id = TRY(record.field(0, read_i64));
  out.active = TRY(record.field(1, read_bool));
  out.days = TRY(record.field(2, read_f64));
  return out;
}

}  // namespace quib::commands
