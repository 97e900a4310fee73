// The Win32 backend: the Platform of the Windows build, calling the system itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quib::platform::windows {

// The Platform over the running Windows system.
std::unique_ptr<Platform> make_platform();

// Readies the process for UTF-8 and gives its arguments: the console's output code page set to
// UTF-8, standard output and error in binary mode (no CR added to a line end), and the wide
// command line (GetCommandLineW, CommandLineToArgvW) converted to UTF-8, the program first.
std::vector<std::string> prepare_process();

}  // namespace quib::platform::windows
