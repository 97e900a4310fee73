// The protection check reads each descriptor through a folder opened without following links,
// from the drive's root down, so that what it judges is what a later act by path would reach
// only if nobody but an administrator could have changed it in between.
#include "core/paths/protected_files.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sddl.h"
#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

constexpr std::string_view kTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

using sddl::kAppendData;
using sddl::kDelete;
using sddl::kDeleteChild;
using sddl::kWriteData;
using sddl::kWriteDac;
using sddl::kWriteOwner;

constexpr std::uint32_t kFileForbidden = kWriteData | kAppendData | kDelete | kWriteDac | kWriteOwner;
constexpr std::uint32_t kFolderForbidden = kFileForbidden | kDeleteChild;
constexpr std::uint32_t kAboveForbidden = kDelete | kDeleteChild | kWriteDac | kWriteOwner;

// The folders from the drive's root down to `folder`, each opened from the one above without
// following links, with what judge says of each; false at the first refusal or failure. The
// folder itself is judged by `last_forbidden`, the folders above it by kAboveForbidden.
bool walk_protected(std::string_view folder, std::string_view file,
                    std::uint32_t last_forbidden = kFolderForbidden) {
  auto parsed = winpath::read_as_win32(folder);
  if (!parsed) return false;
  const std::string root = std::string(1, parsed->drive) + ":\\";
  const std::vector<std::string>& names = parsed->names;
  auto handle = os().files().open_folder_no_follow(root, platform::MissingFolders::Fail);
  if (!handle) return false;
  std::unique_ptr<platform::FolderHandle> current = std::move(*handle);
  for (std::size_t i = 0;; ++i) {
    auto descriptor = current->security_descriptor();
    const bool last = i == names.size();
    if (!descriptor || !only_trusted_may(*descriptor, last ? last_forbidden : kAboveForbidden)) {
      return false;
    }
    if (last) break;
    auto next = current->open_folder(names[i]);
    if (!next) return false;
    current = std::move(*next);
  }
  if (file.empty()) return true;
  auto st = current->stat(file);
  if (!st || st->is_directory() || st->is_reparse_point()) return false;
  auto descriptor = current->entry_security_descriptor(file);
  return descriptor && only_trusted_may(*descriptor, kFileForbidden);
}

}  // namespace

bool is_trusted_owner(std::string_view sid) {
  return sid == "BA" || sid == "SY" || sid == "S-1-5-32-544" || sid == "S-1-5-18" ||
         sid == kTrustedInstaller;
}

bool only_trusted_may(std::string_view text, unsigned forbidden_mask) {
  auto descriptor = sddl::read_descriptor(text);
  // No DACL at all grants everyone everything.
  if (!descriptor || descriptor->owner.empty() || !descriptor->has_dacl ||
      !is_trusted_owner(descriptor->owner)) {
    return false;
  }
  for (const sddl::Ace& ace : descriptor->dacl) {
    if (!ace.allow || ace.inherit_only || is_trusted_owner(ace.sid)) continue;
    if ((ace.mask & forbidden_mask) != 0) return false;
  }
  return true;
}

bool is_protected_folder(std::string_view folder) {
  if (!winpath::is_absolute(folder) || winpath::has_dot_dot(folder)) return false;
  return walk_protected(folder, {});
}

bool is_protected_folder_descriptor(std::string_view sddl) {
  return only_trusted_may(sddl, kFolderForbidden);
}

bool is_safe_parent_folder(std::string_view folder) {
  if (!winpath::is_absolute(folder) || winpath::has_dot_dot(folder)) return false;
  return walk_protected(folder, {}, kAboveForbidden);
}

bool is_protected_executable(std::string_view path) {
  if (!winpath::is_absolute(path) || winpath::has_dot_dot(path)) return false;
  auto folder = winpath::parent(path);
  auto name = winpath::file_name(path);
  if (!folder || !name || name->empty()) return false;
  return walk_protected(*folder, *name);
}

}  // namespace quib::maintenance
