// The probe run, always through System32's full path.
#include "core/programs/powershell_runs.h"

#include "core/programs/program_runs.h"
#include "core/tool_runners.h"
#include "platform/platform.h"

namespace quib::programs {

// Runs a script in Windows PowerShell under a time and an output limit and hands back the run or
// the system's error unjudged, so the caller must look at the exit code and output itself.
OsResult<platform::ToolRun> run_powershell_probe(std::string_view script) {
  platform::RunOptions options;
  options.time_limit = kPowerShellProbeLimit;
  options.output_limit = kToolOutputLimit;
  return os().processes().run(core::system32_path("WindowsPowerShell\\v1.0\\powershell.exe"),
                              {"-NoProfile", "-NonInteractive", "-Command",
                               pinned_powershell_script(script)},
                              options);
}

}  // namespace quib::programs
