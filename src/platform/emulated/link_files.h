// The shortcut (.lnk) files of an emulated PC: a JSON object {"target", "arguments", "icon"},
// which the emulated shortcut listing reads as the shell's WScript.Shell object reads a real one.
#pragma once

#include <string>
#include <string_view>

namespace quib::platform::emulated {

// The contents of an emulated .lnk file.
std::string link_file_text(std::string_view target, std::string_view arguments,
                           std::string_view icon);

}  // namespace quib::platform::emulated
