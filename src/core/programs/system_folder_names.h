// The folder names that belong to Windows and its components (Common Files, Windows Defender,
// the .NET and driver vendors' folders and the like), never a program's own folder.
#pragma once

#include <string_view>

namespace quib::programs {

// Whether a lower-cased folder name is one of them: listed, or beginning with "microsoft",
// "windows" or "{".
bool is_system_folder_name(std::string_view lower_name);

}  // namespace quib::programs
