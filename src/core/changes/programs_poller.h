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

  // One look without the sleep: a part that this look and the kept one both read and that
  // differs is a change (the new parts then replace the kept ones); a part that could not be
  // read keeps its last value and hides no change of the other. A change is reported
  // (["programs"]) once "Local\QuibMantenimiento" is free: while a pass holds it, the screen's
  // refresh could only answer the stored list, so the change stays pending until a look finds
  // the lock free. Else nothing.
  std::vector<std::string> cycle();

 private:
  programs::InstalledFingerprint last_;
  bool pending_ = false;
};

// The poller's loop: sleep 10 s on the platform's clock, look, report, until `stop`.
void run_programs_poller(std::stop_token stop, const SectionsSink& sink);

}  // namespace quib::changes
