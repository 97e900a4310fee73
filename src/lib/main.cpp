// The process entry.
#include "lib/main.h"

#include <cstdio>

#include "commands/shell_commands.h"
#include "lib/cli_mode.h"
#if defined(_WIN32)
#include "platform/windows/windows_platform.h"
#else
#include "platform/emulated/pc_selection.h"
#endif

namespace quib::app {
namespace {

// Installs the backend this build carries and gives the process's arguments in UTF-8: on
// Windows the machine itself, its arguments read from the wide command line (argv is in the ANSI
// code page there); on Linux the emulated PC the arguments or the environment select.
bool install_backend(int argc, char** argv, std::vector<std::string>& args) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  args = platform::windows::prepare_process();
  install_platform(platform::windows::make_platform());
  return true;
#else
  args.assign(argv, argv + argc);
  auto pc = platform::emulated::open_selected_pc(args);
  if (!pc) {
    std::fprintf(stderr, "PC emulado: %s\n", pc.error().text().c_str());
    return false;
  }
  install_platform(std::move(*pc));
  return true;
#endif
}

}  // namespace

int main_entry(int argc, char** argv, FrontEnd front_end) {
  std::vector<std::string> args;
  if (!install_backend(argc, argv, args)) return 1;
  commands::set_process_arguments(args);
  CliOutcome mode = run_cli_mode(args);
  if (mode.handled) return mode.code;
  return front_end(args);
}

}  // namespace quib::app
