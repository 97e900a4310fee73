// The programs poller over the installed-set fingerprint; it reads no database.
#include "core/changes/programs_poller.h"

#include "core/programs/programs_pass.h"
#include "platform/platform.h"

namespace quib::changes {
namespace {

std::optional<std::string> complete_fingerprint() {
  auto fingerprint = programs::installed_programs_fingerprint();
  if (fingerprint.store == programs::StoreListing::Failed) return std::nullopt;
  return std::move(fingerprint.text);
}

}  // namespace

ProgramsPoller::ProgramsPoller() : last_(complete_fingerprint()) {}

std::vector<std::string> ProgramsPoller::cycle() {
  auto now = complete_fingerprint();
  if (!now) return {};
  if (!last_) {
    last_ = std::move(now);
    return {};
  }
  if (*now == *last_) return {};
  last_ = std::move(now);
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
