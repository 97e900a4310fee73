// PowerShell runs of the program moves, always through System32's full path.
#include "core/programs/powershell_runs.h"

#include "core/tool_runners.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

constexpr std::string_view kPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";

OsResult<platform::ToolRun> run_with(std::vector<std::string> args, TimeLimit limit) {
  platform::RunOptions options;
  (void)limit;
  return os().processes().run(core::system32_path(kPowerShell), args, options);
}

}  // namespace

std::string powershell_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

OsResult<platform::ToolRun> run_powershell_probe(std::string_view script) {
  return run_with({"-NoProfile", "-NonInteractive", "-Command", std::string(script)}, TimeLimit::Probe);
}

OsResult<platform::ToolRun> run_powershell_script(std::string_view script, TimeLimit limit) {
  return run_with({"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                   std::string(script)},
                  limit);
}

}  // namespace quib::programs
