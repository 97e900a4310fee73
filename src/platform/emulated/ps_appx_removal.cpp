// The emulated Store removal script: "Get-AppxPackage -PackageFamilyName '<family>' |
// Remove-AppxPackage" removes the current user's packages of that family from state/store.json.
// Like PowerShell, a family that has no package removes nothing and still ends with exit code 0.
#include <nlohmann/json.hpp>

#include "platform/emulated/builtin_tools.h"
#include "platform/emulated/store_state.h"

namespace quib::platform::emulated {

std::optional<OsResult<ToolRun>> answer_appx_removal(const ToolCall& call,
                                                     std::string_view script) {
  constexpr std::string_view kStart = "Get-AppxPackage -PackageFamilyName ";
  constexpr std::string_view kEnd = " | Remove-AppxPackage";
  if (!script.starts_with(kStart)) return std::nullopt;
  std::string_view rest = script.substr(kStart.size());
  auto family = take_powershell_literal(rest);
  if (!family || rest != kEnd) return std::nullopt;

  nlohmann::json doc = read_store_state(call.state.pc_dir);
  auto packages = doc.find("packages");
  if (packages != doc.end() && packages->is_array()) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& package : *packages) {
      auto name = package.is_object() ? package.find("FamilyName") : package.end();
      const bool same = name != package.end() && name->is_string() && *name == *family;
      if (!same) kept.push_back(package);
    }
    if (kept.size() != packages->size()) {
      *packages = std::move(kept);
      write_store_state(call.state.pc_dir, doc);
    }
  }
  return OsResult<ToolRun>(ToolRun{0, {}, {}});
}

}  // namespace quib::platform::emulated
