// The programs poller over the installed-set fingerprint; it reads no database, and probes the
// maintenance lock only while a change is pending.
#include "core/changes/programs_poller.h"

#include "core/named_locks.h"
#include "platform/platform.h"

namespace quib::changes {
namespace {

// Whether a part read now differs from the kept one (both read), and the kept part then
// follows what was read.
bool part_changed(std::optional<std::string>& kept, std::optional<std::string>& now) {
  if (!now) return false;
  const bool changed = kept && *kept != *now;
  kept = std::move(now);
  return changed;
}

}  // namespace

ProgramsPoller::ProgramsPoller() : last_(programs::installed_programs_fingerprint()) {}

std::vector<std::string> ProgramsPoller::cycle() {
  auto now = programs::installed_programs_fingerprint();
  const bool registry = part_changed(last_.registry, now.registry);
  const bool store = part_changed(last_.store, now.store);
  if (registry || store) pending_ = true;
  if (!pending_) return {};
  // The refresh that the report starts takes the programs pass's lock without waiting: while
  // another pass holds it, the change would be answered with the stored list and then lost.
  if (core::probe_named_mutex(core::kMaintenanceMutex)) return {};
  pending_ = false;
  return {std::string(kSectionPrograms)};
}

void run_programs_poller(std::stop_token stop, const SectionsSink& sink) {
  ProgramsPoller poller;
  while (os().clock().sleep_unless_stopped(kProgramsPollInterval, stop)) {
    auto sections = poller.cycle();
    if (!sections.empty()) sink(sections);
  }
}

}  // namespace quib::changes
