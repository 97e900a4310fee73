// Copy verification.
#include "core/disk_backup/backup_verify.h"

#include <fmt/format.h>

#include "base/win_path.h"
#include "core/parallel.h"

namespace quib::disk_backup {

std::optional<std::string> backup_verify_file(std::string_view data_root, std::string_view folder,
                                              std::string_view copy_root,
                                              std::string_view relative) {
  const std::string data_path = winpath::join(winpath::join(data_root, folder), relative);
  const std::string copy_path = winpath::join(winpath::join(copy_root, folder), relative);
  auto data = hash_copy_file(data_path);
  auto copy = hash_copy_file(copy_path);
  // Two failed reads do not count as a match: both digests must exist before they are compared, so
  // an unreadable pair falls through to the last return.
  if (data && copy && *data == *copy) return std::nullopt;
  // Any failure to open or read the copy lands here, not only an absent file.
  if (data && !copy) return fmt::format(fmt::runtime(kMissingInCopy), data_path);
  return fmt::format(fmt::runtime(kDoesNotMatch), data_path);
}

VerifyResult verify_backup(std::string_view data_root, std::string_view disk_root,
                           const CopyOptions& options, UserFoldersOnly only) {
  const std::string copy_root = winpath::join(disk_root, kCopyRootName);
  VerifyResult result;
  auto folders = list_backup_entries(data_root, options.excluded, only);
  if (!folders) {
    // Without the folder list nothing can be compared, so the result holds this one problem and a
    // checked count of 0.
    result.problems.push_back(std::move(folders).error());
    return result;
  }
  for (const std::string& folder : *folders) {
    std::vector<std::string> unread;
    // Files held only in the cloud are left out, so they are neither hashed nor counted.
    const CopyTree tree =
        read_copy_tree(winpath::join(data_root, folder), CloudFiles::LeaveOut, unread);
    // The parallel calls pick files by index; these pointers stay valid because the tree is
    // constant and outlives the calls.
    std::vector<const CopyEntry*> files;
    files.reserve(tree.files.size());
    for (const auto& [relative, entry] : tree.files) files.push_back(&entry);
    auto outcomes = core::parallel_map<std::optional<std::string>>(
        files.size(),
        [&](std::size_t i) {
          return backup_verify_file(data_root, folder, copy_root, files[i]->relative);
        },
        "Comprobar la copia");
    // Counts failures too: 10 files with 2 mismatches add 10 here and 2 to the problems.
    result.checked += files.size();
    for (std::string& text : unread) result.problems.push_back(std::move(text));
    // Outcome i belongs to file i. Listing problems never enter bad_files, so problems can be the
    // longer list.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (!outcomes[i]) continue;
      result.problems.push_back(std::move(*outcomes[i]));
      result.bad_files.push_back(
          winpath::join(winpath::join(data_root, folder), files[i]->relative));
    }
  }
  return result;
}

}  // namespace quib::disk_backup
