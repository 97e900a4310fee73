// The fixed names of the library root's folders that several areas share.
#pragma once

#include <string_view>

namespace quib::settings {

// The folder of the library root that receives the moved programs (behind their links), and in
// its Datos the programs' moved data.
inline constexpr std::string_view kApplicationsFolderName = "Aplicaciones";
// The folder of Aplicaciones that receives the programs' moved data.
inline constexpr std::string_view kProgramDataFolderName = "Datos";

}  // namespace quib::settings
