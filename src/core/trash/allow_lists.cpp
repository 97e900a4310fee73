// Admission rules of the acting allow lists; each compares lower-cased components.
#include "core/trash/allow_lists.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text.h"
#include "base/win_path.h"
#include "core/paths/guard.h"
#include "core/trash/journal.h"

namespace quib::trash {
namespace {

// Entries must be lower case, since they are compared with a lower-cased name. The dotted ones
// matter most directly under the profile, where a leading dot is otherwise enough to be admitted;
// the others mainly stop folders under AppData.
constexpr std::array<std::string_view, 22> kNotProgramDataNames = {"microsoft",
                                                                   "temp",
                                                                   "quib",
                                                                   "app.quib.desktop",
                                                                   "packages",
                                                                   "programs",
                                                                   "onedrive",
                                                                   "comms",
                                                                   "connecteddevicesplatform",
                                                                   "d3dscache",
                                                                   "crashdumps",
                                                                   "publishers",
                                                                   "virtualstore",
                                                                   "windowsapps",
                                                                   "microsoft_corporation",
                                                                   ".quib",
                                                                   ".ssh",
                                                                   ".gnupg",
                                                                   ".aws",
                                                                   ".azure",
                                                                   ".kube",
                                                                   ".docker"};

// Matched against the whole lower-cased name of a folder directly under the system root, which is
// why "program files" and "program files (x86)" each need their own entry.
constexpr std::array<std::string_view, 26> kSystemTopFolderNames = {"users",
                                                                    "windows",
                                                                    "program files",
                                                                    "program files (x86)",
                                                                    "programdata",
                                                                    "recovery",
                                                                    "$sysreset",
                                                                    "config.msi",
                                                                    "$winreagent",
                                                                    "windows.old",
                                                                    "efi",
                                                                    "boot",
                                                                    "perflogs",
                                                                    "swsetup",
                                                                    "system.sav",
                                                                    "drivers",
                                                                    "inetpub",
                                                                    "msocache",
                                                                    "onedrivetemp",
                                                                    "$recycle.bin",
                                                                    "$windows.~bt",
                                                                    "$windows.~ws",
                                                                    "system volume information",
                                                                    "archivos de programa",
                                                                    "documents and settings",
                                                                    ".quib"};

// Compares whole names and respects case, so the caller lower-cases first: "microsoft" is found,
// while "Microsoft" and "microsoft tools" are not.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

CoreError refused(std::string_view path, std::string_view reason) {
  return CoreError::forbidden(path_text(path), std::string(reason));
}

// Comparing component lists makes letter case irrelevant, so "C:\Data" and "c:\data" are the same
// folder. Only the text is compared; the disk is not consulted.
bool same_components(std::string_view a, std::string_view b) {
  return winpath::lowercase_components(a) == winpath::lowercase_components(b);
}

// The lower-cased last name, or nothing.
std::optional<std::string> lower_name(std::string_view path) {
  auto name = winpath::file_name(path);
  if (!name) return std::nullopt;
  return text::to_lower(*name);
}

}  // namespace

// The name must already be lower-cased: "temp" gives true, but "Temp" would give false and so look
// movable.
bool is_unmovable_program_data_name(std::string_view lower_name) {
  return listed(kNotProgramDataNames, lower_name);
}

// Admits a direct child of the profile, AppData\Local or AppData\Roaming, and adds to the guard
// only after every check has passed, so a refusal leaves the context as it was. For the profile
// C:\Users\x, "C:\Users\x\.tool" and "C:\Users\x\AppData\Local\Tool" are admitted;
// "AppData\Local\Temp" is refused by its name and "AppData\Local\Tool\Cache" because its parent is
// Tool.
Result<void> allow_program_data_folder(TrashContext& context, std::string_view folder,
                                       std::string_view profile) {
  std::string local = winpath::join(profile, "AppData\\Local");
  std::string roaming = winpath::join(profile, "AppData\\Roaming");
  auto parent = winpath::parent(folder);
  if (!parent) return fail(refused(folder, kReasonNotProgramData));
  bool under_profile = same_components(*parent, profile);
  bool under_appdata = same_components(*parent, local) || same_components(*parent, roaming);
  if (!under_profile && !under_appdata) return fail(refused(folder, kReasonNotProgramData));
  // The parent was compared as text, so a path with dot components could reach another folder than
  // the one just checked.
  if (winpath::has_dot_component(folder)) return fail(refused(folder, kReasonNotProgramData));
  auto name = lower_name(folder);
  if (!name || name->empty() || is_unmovable_program_data_name(*name)) {
    return fail(refused(folder, kReasonNotProgramData));
  }
  // Directly under the profile, a leading dot is what tells program data from the user's own
  // folders: ".tool" passes here and "Documents" does not.
  if (under_profile && !under_appdata && !name->starts_with('.')) {
    return fail(refused(folder, kReasonNotProgramData));
  }
  // A move needs two entries, the folder and the marker path derived from it; with the folder
  // alone, this call would leave the marker unlisted in the guard.
  context.guard.allowed_items.push_back(moving_marker_path(folder));
  context.guard.allowed_items.emplace_back(folder);
  return {};
}

// The folder must be a direct child of one of `program_folders`: a deeper path or the root itself
// is refused, and an empty list refuses everything.
Result<void> allow_leftover_folder(TrashContext& context, std::string_view folder,
                                   std::span<const std::string> program_folders) {
  auto parent = winpath::parent(folder);
  bool child = false;
  if (parent) {
    for (const auto& root : program_folders) child = child || same_components(*parent, root);
  }
  auto components = winpath::lowercase_components(folder);
  // A component named exactly "windows" refuses the path at any depth, even when its parent is one
  // of the given roots.
  bool has_windows = std::find(components.begin(), components.end(), "windows") != components.end();
  if (!child || winpath::has_dot_component(folder) || has_windows) {
    return fail(refused(folder, kReasonNotLeftoverFolder));
  }
  context.guard.allowed_items.emplace_back(folder);
  return {};
}

// Judged by the file name alone, wherever the file lies; whether it exists or is a real shortcut
// is not checked here.
Result<void> allow_shortcut(TrashContext& context, std::string_view path) {
  auto name = winpath::file_name(path);
  auto ext = winpath::extension(path);
  // The extension is compared without its dot and in lower case, so "Tool.LNK" passes, while
  // "Tool.lnk.txt" and a name with no extension are refused.
  if (!name || !ext || text::to_lower(*ext) != "lnk") {
    return fail(refused(path, kReasonNotShortcut));
  }
  context.guard.allowed_items.emplace_back(path);
  return {};
}

// Takes no root from the caller: the path's own components decide, and the program part may stand
// at any depth.
Result<void> allow_program_folder(TrashContext& context, std::string_view folder) {
  auto components = winpath::lowercase_components(folder);
  bool program_part = false;
  bool excluded = false;
  for (const auto& c : components) {
    program_part = program_part || c == "appdata" || c == "programdata" || c == "program files" ||
                   c == "program files (x86)";
    // Both flags are gathered over the whole path, so an excluded component wins wherever it
    // stands: a folder below "Program Files\WindowsApps" has a program part and is still refused.
    excluded = excluded || c == "windowsapps" || c == "windows";
  }
  // The minimum length refuses short paths that are little more than a program root: one of two
  // components fails even when the second is "program files".
  if (components.size() < 3 || !program_part || excluded) {
    return fail(refused(folder, kReasonNotProgramFolder));
  }
  context.guard.allowed_items.emplace_back(folder);
  return {};
}

Result<void> allow_driver_copy_folder(TrashContext& context, std::string_view folder,
                                      std::string_view system_root) {
  auto parent = winpath::parent(folder);
  auto name = lower_name(folder);
  if (!parent || !same_components(*parent, system_root) || winpath::has_dot_component(folder) ||
      !name || name->empty() || listed(kSystemTopFolderNames, *name)) {
    return fail(refused(folder, paths::kReasonSystemFolder));
  }
  // Goes into the guard's list of top folders, not into allowed_items as the other rules do,
  // because this folder lies directly under the system root.
  context.guard.allowed_top_folders.emplace_back(folder);
  return {};
}

}  // namespace quib::trash
