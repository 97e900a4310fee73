// Qualifying the library folders and adding them to the index's crawl scope. The folder is
// checked on its text first, then on the disk, so a refused path costs no disk access; COM is
// joined only when there is something to ask the index about.
#include "core/organizer/search_index.h"

#include <fmt/format.h>

#include <array>

#include "base/text.h"
#include "base/win_path.h"
#include "core/organizer/organize_plan.h"
#include "platform/platform.h"

namespace quib::organizer {
namespace {

struct SystemFolderVariable {
  std::string_view name;
  std::string_view fallback;
};
constexpr std::array<SystemFolderVariable, 4> kSystemFolders = {{
    {"SystemRoot", "C:\\Windows"},
    {"ProgramFiles", "C:\\Program Files"},
    {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
    {"ProgramData", "C:\\ProgramData"},
}};

std::string without_trailing_backslashes(std::string_view path) {
  while (path.ends_with('\\')) path.remove_suffix(1);
  return std::string(path);
}

// A drive prefix, the root separator and plain names: no "." or "..", no network or device form.
bool is_plain_drive_path(std::string_view path) {
  const winpath::PathParts parts = winpath::split(path);
  return parts.prefix.size() == 2 && parts.prefix[1] == ':' && winpath::drive_letter(path) &&
         parts.has_root && !winpath::has_dot_component(path);
}

bool in_system_folder(std::string_view folder) {
  const std::string lowered = text::to_lower(folder);
  for (const SystemFolderVariable& variable : kSystemFolders) {
    const std::string value = os().env().variable(variable.name).value_or(std::string(variable.fallback));
    const std::string system = text::to_lower(without_trailing_backslashes(value));
    if (lowered == system || lowered.starts_with(system + "\\")) return true;
  }
  return false;
}

bool is_real_folder(std::string_view path) {
  auto stat = os().files().stat(path, platform::Follow::NoLinks);
  return stat && stat->is_directory() && !stat->is_name_surrogate();
}

// Joins the multithreaded apartment for one call and leaves it again when it was joined.
class ComScope {
 public:
  ComScope() : joined_(os().shell().enter_com_apartment(platform::ComApartment::MultiThreaded)) {}
  ~ComScope() {
    if (joined_) os().shell().leave_com_apartment();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool joined_;
};

std::string index_failure(const OsError& error) {
  return fmt::format(fmt::runtime(kSearchIndexFailed),
                     fmt::format("{} (0x{:08X})", error.message, error.code));
}

}  // namespace

std::vector<std::string> library_media_folders(std::string_view root) {
  return {winpath::join(root, kPhotoFolderName), winpath::join(root, kVideoFolderName)};
}

std::optional<std::string> crawl_scope_url(std::string_view folder) {
  if (!is_plain_drive_path(folder) || !text::valid_utf8(folder)) return std::nullopt;
  const std::string path = without_trailing_backslashes(folder);
  if (in_system_folder(path) || !is_real_folder(folder)) return std::nullopt;
  return "file:///" + path + "\\";
}

Result<std::uint32_t, std::string> add_to_search_index(std::span<const std::string> folders) {
  std::vector<std::string> urls;
  for (const std::string& folder : folders) {
    if (auto url = crawl_scope_url(folder)) urls.push_back(std::move(*url));
  }
  if (urls.empty()) return 0u;
  const ComScope com;
  auto scope = os().search_index().open_crawl_scope();
  if (!scope) return fail(index_failure(scope.error()));
  std::uint32_t added = 0;
  for (const std::string& url : urls) {
    auto included = (*scope)->included(url);
    if (!included) return fail(index_failure(included.error()));
    if (*included) continue;
    auto rule = (*scope)->add_user_scope_rule(url, true, false, platform::kFollowIndexComplexUrls);
    if (!rule) return fail(index_failure(rule.error()));
    ++added;
  }
  if (added != 0) {
    if (auto saved = (*scope)->save_all(); !saved) return fail(index_failure(saved.error()));
  }
  return added;
}

}  // namespace quib::organizer
