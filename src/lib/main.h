// The process entry shared by quib and quib-web: the platform is installed (the Win32 backend on
// Windows, the emulated PC on Linux), the command
// line is remembered, the command-line modes run first, and only when none ran does the
// front end (the window or the loopback host) start.
#pragma once

#include <string>
#include <vector>

namespace quib::app {

using FrontEnd = int (*)(const std::vector<std::string>& args);

// The whole entry: returns the process exit code.
int main_entry(int argc, char** argv, FrontEnd front_end);

}  // namespace quib::app
