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

namespace quib::changes {

inline constexpr std::chrono::seconds kProgramsPollInterval{10};

class ProgramsPoller {
 public:
  // Takes the first fingerprint, the starting point; one taken while the Store listing failed
  // is none, and the first complete one becomes the starting point without a report.
  ProgramsPoller();

  // One look without the sleep: ["programs"] when the fingerprint differs from the kept one
  // (which it then replaces), else nothing. A look whose Store listing failed reports nothing
  // and keeps the last fingerprint.
  std::vector<std::string> cycle();

 private:
  std::optional<std::string> last_;
};

// The poller's loop: sleep 10 s on the platform's clock, look, report, until `stop`.
void run_programs_poller(std::stop_token stop, const SectionsSink& sink);

}  // namespace quib::changes
