// Known folders and the program's folders below the user's local application data.
#include "core/paths/app_folders.h"

#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::paths {
namespace {

// An empty value counts as not set, so the lookups below go on to their next choice instead of
// joining names onto an empty path.
std::optional<std::string> non_empty_variable(const char* name) {
  auto value = os().env().variable(name);
  if (value && !value->empty()) return value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> known_folder_path(platform::KnownFolder folder) {
  // A failed lookup and an empty path both become nothing, and the error itself is dropped.
  auto found = os().env().known_folder(folder);
  if (!found || found->empty()) return std::nullopt;
  return *found;
}

std::string user_temp_folder() {
  // The first variable that holds text wins as it stands; whether its folder exists is not checked
  // here.
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    if (auto value = non_empty_variable(name)) return *value;
  }
  return os().env().windows_directory();
}

std::string local_app_data_or_temp() {
  if (auto value = non_empty_variable("LOCALAPPDATA")) return *value;
  return user_temp_folder();
}

std::string test_copy_dir() {
  return winpath::join(winpath::join(local_app_data_or_temp(), "Quib"), "Prueba organizar");
}

std::string local_trash_folder() {
  return winpath::join(winpath::join(local_app_data_or_temp(), "Quib"), "papelera");
}

}  // namespace quib::paths
