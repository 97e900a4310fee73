// The programs poller: every 10 s it takes the fingerprint of the installed set of programs and
// reports the section "programs" when it changed, so that the Programas screen reloads when
// something is installed or removed outside the program.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/changes/data_watcher.h"
#include "core/programs/programs_pass.h"

namespace quib::changes {

inline constexpr std::chrono::seconds kProgramsPollInterval{10};

class ProgramsPoller {
 public:
  // Takes the first fingerprint, the starting point of each of its parts (the registry's and the
  // Store's); a part that could not be read gets its starting point at its first reading, without
  // a report.
  ProgramsPoller();

  // One look without the sleep: ["programs"] when a part that this look and the kept one both
  // read differs (the new parts then replace the kept ones), else nothing. A part that could
  // not be read keeps its last value and hides no change of the other.
  std::vector<std::string> cycle();

 private:
  programs::InstalledFingerprint last_;
};

// The poller's loop: sleep 10 s on the platform's clock, look, report, until `stop`.
void run_programs_poller(std::stop_token stop, const SectionsSink& sink);

}  // namespace quib::changes
