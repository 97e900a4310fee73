// The process entry.
#include "lib/main.h"

#include <cstdio>

#include "commands/shell_commands.h"
#include "lib/cli_mode.h"
#include "platform/emulated/pc_selection.h"

namespace quib::app {

int main_entry(int argc, char** argv, FrontEnd front_end) {
  std::vector<std::string> args(argv, argv + argc);
  auto pc = platform::emulated::open_selected_pc(args);
  if (!pc) {
    std::fprintf(stderr, "PC emulado: %s\n", pc.error().text().c_str());
    return 1;
  }
  install_platform(std::move(*pc));
  commands::set_process_arguments(args);
  CliOutcome mode = run_cli_mode(args);
  if (mode.handled) return mode.code;
  return front_end(args);
}

}  // namespace quib::app
