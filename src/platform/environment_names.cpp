// The names that pc.json and the rest of the program use for known folders and registry hives.
#include <array>
#include <utility>

#include "platform/environment.h"
#include "platform/registry.h"

namespace quib::platform {
namespace {

// Translates known folders to and from their names, and registry hives to their short names. Both
// folder functions scan this one table, so the two directions cannot disagree. Its size is written
// out: a row too many does not compile, but a missing one is filled with Profile and an empty
// name, so change the 23 together with the enum.
constexpr std::array<std::pair<KnownFolder, std::string_view>, 23> kKnownFolderNames{{
    {KnownFolder::Profile, "Profile"},
    {KnownFolder::Desktop, "Desktop"},
    {KnownFolder::Documents, "Documents"},
    {KnownFolder::Downloads, "Downloads"},
    {KnownFolder::Pictures, "Pictures"},
    {KnownFolder::Videos, "Videos"},
    {KnownFolder::Music, "Music"},
    {KnownFolder::RoamingAppData, "RoamingAppData"},
    {KnownFolder::LocalAppData, "LocalAppData"},
    {KnownFolder::LocalAppDataLow, "LocalAppDataLow"},
    {KnownFolder::ProgramFiles, "ProgramFiles"},
    {KnownFolder::ProgramFilesX86, "ProgramFilesX86"},
    {KnownFolder::ProgramData, "ProgramData"},
    {KnownFolder::Windows, "Windows"},
    {KnownFolder::StartMenu, "StartMenu"},
    {KnownFolder::Programs, "Programs"},
    {KnownFolder::CommonStartMenu, "CommonStartMenu"},
    {KnownFolder::CommonPrograms, "CommonPrograms"},
    {KnownFolder::Public, "Public"},
    {KnownFolder::PublicDesktop, "PublicDesktop"},
    {KnownFolder::CameraRoll, "CameraRoll"},
    {KnownFolder::Screenshots, "Screenshots"},
    {KnownFolder::SavedPictures, "SavedPictures"},
}};

}  // namespace

std::string_view known_folder_name(KnownFolder folder) {
  for (const auto& [value, name] : kKnownFolderNames) {
    if (value == folder) return name;
  }
  // Reached only by a folder without a row; the caller gets an empty view, not an error.
  return {};
}

std::optional<KnownFolder> known_folder_from_name(std::string_view name) {
  for (const auto& [value, known] : kKnownFolderNames) {
    // The comparison is exact, case included: "Pictures" is found, "pictures" gives nullopt.
    if (known == name) return value;
  }
  return std::nullopt;
}

std::string_view hive_name(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine:
      return "HKLM";
    case Hive::CurrentUser:
      return "HKCU";
    case Hive::Users:
      return "HKU";
    case Hive::ClassesRoot:
      return "HKCR";
  }
  // Without a default label, compilers can warn when a new Hive has no case; such a value would
  // end here with an empty name.
  return {};
}

}  // namespace quib::platform
