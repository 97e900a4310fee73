// The organizer thread, its wake-ups and watcher, and the organize pass.
#include "commands/organizer/organizer_thread.h"

#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <system_error>

#include "commands/organizer/organizer_json.h"
#include "core/named_locks.h"
#include "core/organizer/organize_plan.h"
#include "core/trash/trash_context.h"
#include "db/open.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace quib::commands {

namespace {

constexpr std::string_view kOrganizerAutoEvent = "organizer://auto";

void report_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The refusals that say why no pass ran rather than that a pass failed.
bool is_refusal(const std::string& text) {
  // Whole texts are compared, and organize_now hands these three back unchanged. Adding a prefix
  // or detail to one of them there would make organizer_loop print it as a failed pass.
  return text == core::kBusyText || text == kNoTestCopy || text == kTestModeOrganizer;
}

}  // namespace

// Wake-ups are counted, not just signalled, so one that arrives while the thread is busy with a
// pass is still there at the next wait.
void WakeChannel::send() {
  {
    // The count changes under the mutex, so the waiting thread can't miss it between testing
    // pending_ and going to sleep. The notify comes after the unlock, so the woken thread needn't
    // block on a mutex still held here.
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  arrived_.notify_all();
}

// Takes at most one wake-up and leaves the others counted; organizer_loop then collects them with
// drain. Deadline means that the time ran out with nothing pending.
WakeChannel::Woke WakeChannel::wait(std::chrono::seconds wait, std::stop_token stop) {
  auto& clock = os().clock();
  std::unique_lock lock(mutex_);
  deadline_ = clock.now() + wait;
  ++waits_;
  // The predicate looks at the count, so a wake-up without a message doesn't end the wait.
  const bool got = clock.wait_until(arrived_, lock, *deadline_, stop, [&] { return pending_ > 0; });
  deadline_.reset();
  // Stop is tested before the result, so it wins over a pending wake-up, which stays in the count.
  if (stop.stop_requested()) return Woke::Stopped;
  if (!got) return Woke::Deadline;
  --pending_;
  return Woke::Message;
}

// Returns Deadline or Stopped, not Message. With quiet at 5 s, a drain begun at second 0 and
// changes at seconds 3 and 6, the deadline moves from 5 to 8 and then to 11, where it returns.
// Wake-ups already pending are taken one after another, and a steady flow with gaps shorter than
// quiet keeps it going.
WakeChannel::Woke WakeChannel::drain(std::chrono::seconds quiet, std::stop_token stop) {
  auto& clock = os().clock();
  std::unique_lock lock(mutex_);
  for (;;) {
    // Counted anew after each wake-up, from the moment it was taken.
    deadline_ = clock.now() + quiet;
    ++waits_;
    const bool got =
        clock.wait_until(arrived_, lock, *deadline_, stop, [&] { return pending_ > 0; });
    if (stop.stop_requested()) {
      deadline_.reset();
      return Woke::Stopped;
    }
    if (!got) {
      deadline_.reset();
      return Woke::Deadline;
    }
    --pending_;
  }
}

std::optional<std::chrono::system_clock::time_point> WakeChannel::deadline() {
  std::lock_guard lock(mutex_);
  return deadline_;
}

std::uint64_t WakeChannel::waits_begun() {
  std::lock_guard lock(mutex_);
  return waits_;
}

std::uint64_t WakeChannel::pending() {
  std::lock_guard lock(mutex_);
  return pending_;
}

// The maintenance lock comes first and, as a local, is held until the return, so the checks, the
// settings, the plan and its apply all happen under it. Every failure leaves as plain text,
// because callers get no other error type. A stop during the lock wait ends in the busy text.
OrganizeAnswer organize_now(const std::string& db_path, organizer::Target target,
                            trash::RunOrigin origin, std::stop_token stop) {
  core::WaitOptions wait;
  wait.stop = stop;
  auto lock = core::wait_maintenance_mutex(wait);
  if (!lock) return tl::make_unexpected(std::string(core::kBusyText));
  auto db = db::open_database(db_path);
  if (!db) return tl::make_unexpected(db::format_db_error(db.error()));
  // The test copy needs just its folder, while the real folders need the setting that lets the
  // program act on them. The question is asked here, under the lock, even if
  // active_organizer_targets has already listed the Target.
  if (target == organizer::Target::test) {
    if (!organizer::is_existing_folder(organizer::test_copy_bridge_dir())) {
      return tl::make_unexpected(std::string(kNoTestCopy));
    }
  } else {
    auto real = organizer::is_acting_on_real_folders(*db);
    // The underlying cause is preferred, and the error's general text stands in when there is
    // none.
    if (!real) return tl::make_unexpected(real.error().cause().value_or(real.error().text()));
    if (!*real) return tl::make_unexpected(std::string(kTestModeOrganizer));
  }
  auto config = organizer::load_organizer_config(*db, target);
  if (!config) return tl::make_unexpected(config.error().cause().value_or(config.error().text()));
  const organizer::BuiltPlan plan = organizer::build_organize_plan(*config);
  auto context = trash::open_trash(*db);
  if (!context) return tl::make_unexpected(context.error().text());
  // The plan was built a moment ago under the same lock, so no other holder of that lock has
  // worked between planning and applying.
  auto report = organizer::apply_organize_plan(*context, *config, plan.items, origin, stop);
  if (!report) return tl::make_unexpected(report.error().text());
  return *report;
}

// A database that can't be opened just leaves out the real Target; the test one doesn't depend on
// it. The order of the vector is the order in which organizer_loop runs the passes.
std::vector<organizer::Target> active_organizer_targets(const std::string& db_path) {
  std::vector<organizer::Target> targets;
  if (organizer::is_existing_folder(organizer::test_copy_bridge_dir())) {
    targets.push_back(organizer::Target::test);
  }
  auto db = db::open_database(db_path);
  if (db && organizer::is_acting_on_real(*db)) targets.push_back(organizer::Target::real);
  return targets;
}

// The first wait is the idle one, so starting the thread runs no pass by itself until a change or
// the timer. A change goes through drain first, so that a batch of files being copied gives one
// cycle instead of one per file; a timer that runs out goes straight to the passes.
void organizer_loop(std::stop_token stop, WakeChannel& channel, EmitFn emit,
                    const std::string& db_path) {
  std::chrono::seconds wait = kIdleWait;
  while (!stop.stop_requested()) {
    WakeChannel::Woke woke = channel.wait(wait, stop);
    if (woke == WakeChannel::Woke::Stopped) return;
    if (woke == WakeChannel::Woke::Message &&
        channel.drain(kQuietAfterChange, stop) == WakeChannel::Woke::Stopped) {
      return;
    }
    bool files_waiting = false;
    // The Targets are asked for anew in each cycle, so a test copy prepared or a mode changed
    // since the last one is taken into account.
    for (organizer::Target target : active_organizer_targets(db_path)) {
      if (stop.stop_requested()) return;
      auto answer = organize_now(db_path, target, trash::RunOrigin::Programada, stop);
      if (!answer) {
        // A refusal says only why no pass ran; a failing pass has no caller but this line.
        if (!is_refusal(answer.error())) {
          report_line(fmt::format(fmt::runtime(kScheduledPassFailed), answer.error()));
        }
        // A refused or failed Target doesn't keep the next one from its pass, and it doesn't set
        // files_waiting.
        continue;
      }
      if (answer->waiting != 0) files_waiting = true;
      if (answer->run_id && emit) {
        emit(kOrganizerAutoEvent, organizer_event_json(target, *answer).dump());
      }
    }
    // One Target with waiting files is enough for the short wait: with 0 waiting in test and 2 in
    // real, the next cycle comes after 150 s at the latest. The flag starts at false in each
    // cycle, so the wait returns to 1,800 s once nothing waits.
    wait = files_waiting ? kWaitingFilesWait : kIdleWait;
  }
}

OrganizerHandle::OrganizerHandle(std::shared_ptr<WakeChannel> channel)
    : channel_(std::move(channel)) {}

OrganizerHandle::~OrganizerHandle() = default;

// Builds a complete new watch while the old one still runs, then swaps them, so changes aren't
// lost in between. A change seen by both sends two wake-ups, which drain merges. If the new watch
// can't be created, the old one stays in place; a folder that can't be added is reported and the
// others are still watched.
void OrganizerHandle::rewatch_input_folders(const std::string& db_path) {
  // The callback holds its own reference to the channel, so the channel lives at least as long as
  // the watch that sends to it.
  std::shared_ptr<WakeChannel> channel = channel_;
  auto watch = os().folder_changes().create_watch([channel] { channel->send(); });
  if (!watch) {
    report_line(fmt::format(fmt::runtime(kWatchFailed), watch.error().text()));
    return;
  }
  for (organizer::Target target : active_organizer_targets(db_path)) {
    auto db = db::open_database(db_path);
    if (!db) continue;
    auto config = organizer::load_organizer_config(*db, target);
    if (!config) continue;
    for (const std::string& folder : config->input_folders) {
      if (!organizer::is_existing_folder(folder)) continue;
      if (auto added = (*watch)->add(folder); !added) {
        report_line(fmt::format(fmt::runtime(kWatchFolderFailed), folder, added.error().text()));
      }
    }
  }
  // Declared outside the inner block so that the old watch is destroyed after watcher_mutex_ is
  // released, not while it is held.
  std::unique_ptr<platform::FolderWatch> old;
  {
    std::lock_guard lock(watcher_mutex_);
    old = std::move(watcher_);
    watcher_ = std::move(*watch);
  }
}

// Runs the pass on its own thread so that the caller doesn't wait for it. Several requests may
// overlap; their passes take turns at the maintenance lock in organize_now.
void OrganizerHandle::reorganize_real_folders(const std::string& db_path) {
  std::lock_guard lock(threads_mutex_);
  // Threads of finished passes are joined (at once) before a new one starts.
  std::erase_if(threads_, [](const ResortThread& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    // db_path and done are captured by value because the thread outlives this call. If the thread
    // can't be created, the exception comes before push_back stores anything, so threads_ keeps no
    // half-made entry.
    threads_.push_back({done, std::jthread([db_path, done](std::stop_token stop) {
                          (void)organize_now(db_path, organizer::Target::real,
                                             trash::RunOrigin::Manual, stop);
                          done->store(true);
                        })});
  } catch (const std::system_error&) {
    report_line(std::string(kOrganizerThreadFailed));
  }
}

// The thread and the handle share one channel, so changes reported through the handle's watch wake
// the loop. Failing to create the thread is an error, but a failing watch is just reported: the
// handle is still returned and the timer still brings passes.
tl::expected<std::shared_ptr<OrganizerHandle>, std::string> spawn_organizer(
    EmitFn emit, std::string db_path, const std::function<void(std::jthread)>& keep) {
  auto channel = std::make_shared<WakeChannel>();
  try {
    keep(std::jthread([channel, emit = std::move(emit), db_path](std::stop_token stop) {
      platform::name_current_thread("quib-organizador");
      organizer_loop(stop, *channel, emit, db_path);
    }));
  } catch (const std::system_error&) {
    return tl::make_unexpected(std::string(kOrganizerThreadFailed));
  }
  auto handle = std::make_shared<OrganizerHandle>(channel);
  handle->rewatch_input_folders(db_path);
  return handle;
}

}  // namespace quib::commands
