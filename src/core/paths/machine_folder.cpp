// The machine folder is reached only through folders held open without following links, from
// the drive's root down, and is judged by its own descriptor and owner: nothing a user can put in
// ProgramData (a folder of that name made first, a junction) is taken for it.
#include "core/paths/machine_folder.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>

#include "base/win_path.h"
#include "core/paths/app_folders.h"
#include "core/paths/protected_files.h"
#include "platform/platform.h"

namespace quib::paths {
namespace {

constexpr std::string_view kSystemSid = "S-1-5-18";
constexpr std::string_view kRandomAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomChars = 6;

// The failures this module makes itself, with Windows' own messages for their codes.
OsError denied() { return OsError{win::kAccessDenied, "Acceso denegado."}; }
OsError missing() {
  return OsError{win::kFileNotFound, "El sistema no puede encontrar el archivo especificado."};
}
OsError no_path() {
  return OsError{win::kPathNotFound, "El sistema no puede encontrar la ruta especificada."};
}

// Whether the entry `name` of the held ProgramData is the program's own folder.
bool is_ours(platform::FolderHandle& program_data, std::string_view name) {
  auto stat = program_data.stat(name);
  if (!stat || stat->is_reparse_point() || !stat->is_directory()) return false;
  auto owner = program_data.entry_owner_sid(name);
  auto descriptor = program_data.entry_security_descriptor(name);
  return owner && (*owner == "S-1-5-32-544" || *owner == kSystemSid) && descriptor &&
         maintenance::is_protected_folder_descriptor(*descriptor);
}

OsResult<std::string> aside_name() {
  return fmt::format(fmt::runtime(kMachineFolderAsideFormat), TRY(random_letters()));
}

// A fresh machine folder through the held ProgramData, protected before it is opened for use.
OsResult<std::unique_ptr<platform::FolderHandle>> make_fresh(platform::FolderHandle& program_data) {
  TRY(program_data.create_folder(kMachineFolderName));
  auto made = TRY(program_data.open_folder(kMachineFolderName));
  TRY(made->set_security_descriptor(kMachineFolderDescriptor));
  return made;
}

}  // namespace

OsResult<std::string> random_letters() {
  std::array<std::byte, kRandomChars> bytes{};
  TRY(os().random().fill(bytes));
  std::string letters;
  for (std::byte b : bytes) {
    letters += kRandomAlphabet[static_cast<std::size_t>(b) % kRandomAlphabet.size()];
  }
  return letters;
}

bool has_administrator_rights() {
  return os().processes().is_elevated() || os().processes().current_user_sid() == kSystemSid;
}

OsResult<std::unique_ptr<platform::FolderHandle>> open_machine_folder(MachineFolderUse use) {
  if (!has_administrator_rights()) return fail(denied());
  auto program_data = known_folder_path(platform::KnownFolder::ProgramData);
  if (!program_data || !winpath::is_absolute(*program_data) || winpath::has_dot_dot(*program_data)) {
    return fail(no_path());
  }
  auto parent =
      TRY(os().files().open_folder_no_follow(*program_data, platform::MissingFolders::Fail));
  auto own = parent->stat(kMachineFolderName);
  if (!own && own.error().code != win::kFileNotFound) return fail(own.error());
  if (own && is_ours(*parent, kMachineFolderName)) {
    auto opened = TRY(parent->open_folder(kMachineFolderName));
    // Judged again through its own handle: what was looked at is what is held.
    auto descriptor = TRY(opened->security_descriptor());
    auto owner = TRY(opened->owner_sid());
    if ((owner == "S-1-5-32-544" || owner == kSystemSid) &&
        maintenance::is_protected_folder_descriptor(descriptor)) {
      return opened;
    }
    return fail(denied());
  }
  if (use == MachineFolderUse::Existing) {
    return fail(own ? denied() : missing());
  }
  if (own) {
    // Someone else's folder (or link) of that name: it stays theirs, aside, with all it holds.
    const std::string aside = TRY(aside_name());
    TRY(parent->rename(kMachineFolderName, *parent, aside));
  }
  return make_fresh(*parent);
}

MachineLock::MachineLock(std::unique_ptr<platform::FolderHandle> folder,
                         std::unique_ptr<platform::FileHandle> file)
    : folder_(std::move(folder)), file_(std::move(file)) {}

MachineLock::~MachineLock() = default;

std::optional<MachineLock> try_lock_machine_file(std::string_view name) {
  auto folder = open_machine_folder(MachineFolderUse::Make);
  if (!folder) return std::nullopt;
  auto file = (*folder)->open_file(
      name, platform::OpenOptions{platform::Access::Write, platform::Disposition::OpenAlways,
                                  platform::Share::None});
  if (!file) return std::nullopt;
  return MachineLock(std::move(*folder), std::move(*file));
}

}  // namespace quib::paths
