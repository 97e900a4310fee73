// Choosing the emulated PC of a program run: --pc DIR, else QUIB_PC, else the default PC in
// the user's data folder, which is seeded with the demo home PC on first use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/emulated/emulated_platform.h"

namespace quib::platform::emulated {

// The host folder of the PC for these arguments (the program path first): the value after the
// first "--pc", else $QUIB_PC, else $XDG_DATA_HOME/quib/pc, else ~/.local/share/quib/pc.
std::string selected_pc_dir(const std::vector<std::string>& args);

// Opens the selected PC, creating the demo home PC there when the folder holds no pc.json.
// Sets QUIB_PC in the process environment so that the program's own child processes use it.
OsResult<std::unique_ptr<EmulatedPlatform>> open_selected_pc(const std::vector<std::string>& args);

}  // namespace quib::platform::emulated
