// The limits of input folders. Everything is decided on lower-cased components, so spellings that
// Windows reads as another place than their text are refused before any comparison; then the
// same places are asked of where the folder's links lead, since what the organizer empties is
// the folder it reaches.
#include "core/organizer/input_folder_limits.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/win_path.h"
#include "core/organizer/old_system_keepsake.h"
#include "core/organizer/organize_plan.h"
#include "core/organizer/organizer_settings.h"
#include "core/paths/app_folders.h"
#include "core/paths/guard.h"

namespace quib::organizer {
namespace {

using platform::KnownFolder;

constexpr std::string_view kSharedProfileName = "Public";

void add_known(std::vector<std::string>& out, KnownFolder folder) {
  if (auto path = paths::known_folder_path(folder)) out.push_back(std::move(*path));
}

// A place can only be compared when it is a complete path: an empty or relative one would
// hold everything.
bool is_place(std::string_view place) {
  return winpath::is_absolute(place) && winpath::drive_letter(place).has_value();
}

bool inside_any(std::string_view path, const std::vector<std::string>& places) {
  return std::any_of(places.begin(), places.end(), [&](const std::string& place) {
    return is_place(place) && winpath::is_inside(path, place);
  });
}

bool holds_any(std::string_view path, const std::vector<std::string>& places) {
  return std::any_of(places.begin(), places.end(), [&](const std::string& place) {
    return is_place(place) && winpath::is_strictly_inside(place, path);
  });
}

bool in_quib_trash(const InputFolderLimits& limits, std::string_view path) {
  const auto components = winpath::lowercase_components(path);
  if (std::find(components.begin(), components.end(), ".quib") != components.end()) return true;
  return inside_any(path, limits.trash_folders);
}

// Inside the folder of the profiles but in none of this user's own or the shared one: the
// organizer would move another person's photos out and remove the folders it emptied.
bool in_other_profile(const InputFolderLimits& limits, std::string_view path) {
  if (!limits.profile || !limits.profiles || !is_place(*limits.profiles)) return false;
  if (!winpath::is_strictly_inside(path, *limits.profiles)) return false;
  if (winpath::is_inside(path, *limits.profile)) return false;
  return !winpath::is_inside(path, winpath::join(*limits.profiles, kSharedProfileName));
}

bool in_test_copy(const InputFolderLimits& limits, std::string_view path) {
  return is_place(limits.test_copy) && winpath::is_inside(path, limits.test_copy);
}

// The reason `path` lies in a place no walk enters, or nothing.
std::optional<CoreError> inside_refusal(const InputFolderLimits& limits, std::string_view path) {
  auto forbidden = [&](std::string_view reason) {
    return CoreError::forbidden(std::string(path), std::string(reason));
  };
  if (in_quib_trash(limits, path)) return forbidden(paths::kReasonQuibTrash);
  if (inside_any(path, limits.system_folders)) return forbidden(paths::kReasonSystemFolder);
  if (!in_test_copy(limits, path) && inside_any(path, limits.program_data_folders)) {
    return forbidden(paths::kReasonProgramSettings);
  }
  if (is_library_part(limits, path)) {
    return CoreError::invalid(fmt::format(fmt::runtime(kAlreadyInLibrary), path));
  }
  // What the retirement kept of the previous system stays as it was left.
  if (is_place(limits.keepsake) && winpath::is_inside(path, limits.keepsake)) {
    return forbidden(kReasonKeepsake);
  }
  return std::nullopt;
}

// Why a folder at `place` may not be an input folder, told of `path` (the folder as given, when
// `place` is where its links lead): the checks from the drive root on.
std::optional<CoreError> place_refusal(const InputFolderLimits& limits, std::string_view path,
                                       std::string_view place) {
  auto forbidden = [&](std::string_view reason) {
    return CoreError::forbidden(std::string(path), std::string(reason));
  };
  if (winpath::lowercase_components(place).size() <= 1) return forbidden(paths::kReasonDriveRoot);
  if (auto inside = inside_refusal(limits, place)) {
    if (const auto* refused = inside->get<CoreError::Forbidden>()) return forbidden(refused->reason);
    return CoreError::invalid(fmt::format(fmt::runtime(kAlreadyInLibrary), path));
  }
  if (limits.profile && winpath::same_path(place, *limits.profile)) {
    return forbidden(kReasonWholeProfile);
  }
  if (in_other_profile(limits, place)) return forbidden(kReasonOtherProfile);
  if (is_place(limits.library_root) && winpath::is_inside(limits.library_root, place)) {
    return forbidden(kReasonHoldsLibrary);
  }
  if (holds_any(place, limits.system_folders) || holds_any(place, limits.program_data_folders)) {
    return forbidden(kReasonHoldsProgramFolders);
  }
  if (holds_any(place, limits.trash_folders)) return forbidden(kReasonHoldsTrash);
  if (limits.profile && holds_any(place, {*limits.profile})) return forbidden(kReasonHoldsProfile);
  return std::nullopt;
}

}  // namespace

InputFolderLimits input_folder_limits(std::string_view library_root) {
  InputFolderLimits limits;
  limits.library_root = std::string(library_root);
  for (std::string_view name :
       {kPhotoFolderName, kVideoFolderName, kAlbumsFolderName, kApplicationsFolderName}) {
    limits.library_folders.push_back(winpath::join(library_root, name));
  }
  limits.trash_folders.push_back(paths::local_trash_folder());
  for (KnownFolder folder : {KnownFolder::Windows, KnownFolder::ProgramFiles,
                             KnownFolder::ProgramFilesX86, KnownFolder::ProgramData}) {
    add_known(limits.system_folders, folder);
  }
  for (KnownFolder folder :
       {KnownFolder::RoamingAppData, KnownFolder::LocalAppData, KnownFolder::LocalAppDataLow}) {
    add_known(limits.program_data_folders, folder);
  }
  limits.profile = paths::known_folder_path(KnownFolder::Profile);
  if (limits.profile && is_place(*limits.profile)) limits.profiles = winpath::parent(*limits.profile);
  limits.test_copy = test_copy_dir();
  limits.keepsake = old_system_archive_dir(library_root);
  return limits;
}

std::optional<CoreError> input_folder_refusal(const InputFolderLimits& limits,
                                              std::string_view path) {
  auto forbidden = [&](std::string_view reason) {
    return CoreError::forbidden(std::string(path), std::string(reason));
  };
  if (!winpath::is_absolute(path)) return forbidden(paths::kReasonNotAbsolute);
  if (winpath::has_dot_dot(path)) return forbidden(paths::kReasonDotDot);
  if (auto reason = paths::windows_form_reason(path)) return forbidden(*reason);
  if (auto refused = place_refusal(limits, path, path)) return refused;
  // A junction on the way (C:\Documents and Settings, or one planted in the user's own folders)
  // leads the spelling to another place: that place is what the organizer would empty.
  if (auto resolved = paths::resolved_path(path); resolved && !winpath::same_path(*resolved, path)) {
    return place_refusal(limits, path, *resolved);
  }
  return std::nullopt;
}

bool is_library_part(const InputFolderLimits& limits, std::string_view path) {
  return inside_any(path, limits.library_folders);
}

bool may_walk_into(const InputFolderLimits& limits, std::string_view folder) {
  return !inside_refusal(limits, folder);
}

}  // namespace quib::organizer
