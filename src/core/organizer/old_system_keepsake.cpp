// The keepsake's place, worked out the same way by the retirement that makes it and by the
// organizer's walk that leaves it alone.
#include "core/organizer/old_system_keepsake.h"

#include "base/win_path.h"
#include "core/paths/app_folders.h"
#include "core/programs/uninstall_registry.h"

namespace quib::organizer {
namespace {

constexpr std::string_view kDocumentsShellFolder = "Personal";

}  // namespace

std::optional<std::string> user_documents_dir() {
  if (auto documents = programs::read_user_shell_folder(kDocumentsShellFolder)) return documents;
  return paths::known_folder_path(platform::KnownFolder::Documents);
}

std::string old_system_archive_dir(std::string_view root) {
  std::string base = winpath::join(root, kLibraryDocumentsName);
  if (auto documents = programs::read_user_shell_folder(kDocumentsShellFolder);
      documents && winpath::is_inside(*documents, root)) {
    base = std::move(*documents);
  }
  return winpath::join(base, kOldSystemKeepsakeName);
}

}  // namespace quib::organizer
