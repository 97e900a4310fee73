// The organizer thread "quib-organizador": it sleeps until the watcher over the input folders
// reports a change (then until 5 s pass without another) or its timer runs out (1,800 s, or
// 150 s after a cycle that left files waiting), and then runs one organize pass for every active
// Target. Also the one routine that runs a pass, organize_now.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/command.h"
#include "core/organizer/organize_apply.h"
#include "core/organizer/organizer_settings.h"
#include "core/trash/journal.h"

namespace quib::commands {

inline constexpr std::string_view kNoTestCopy =
    "Todavía no hay copia de prueba. Pulsa «Preparar copia de prueba».";
inline constexpr std::string_view kTestModeOrganizer =
    "Quib está en modo prueba: tu sistema de almacenamiento sigue organizando tus carpetas "
    "reales. Quib tomará el relevo en la Fase 4.";
inline constexpr std::string_view kWatchFailed = "No se pudo vigilar las carpetas de entrada: {}";
inline constexpr std::string_view kWatchFolderFailed = "No se pudo vigilar {}: {}";
inline constexpr std::string_view kScheduledPassFailed = "Organizador: {}";
inline constexpr std::string_view kOrganizerThreadFailed =
    "no se pudo crear el hilo del organizador";

inline constexpr std::chrono::seconds kIdleWait{1800};
inline constexpr std::chrono::seconds kWaitingFilesWait{150};
inline constexpr std::chrono::seconds kQuietAfterChange{5};

// The wake-ups of the organizer thread: each change the watcher reports is one.
class WakeChannel {
 public:
  enum class Woke { Message, Deadline, Stopped };
  void send();
  // Waits for one wake-up for `wait` on the platform clock (the deadline is fixed on entry).
  Woke wait(std::chrono::seconds wait, std::stop_token stop);
  // Takes wake-ups until `quiet` passes without one (counted anew after each).
  Woke drain(std::chrono::seconds quiet, std::stop_token stop);

  // What the thread is doing, for tests: the deadline of the wait it is in, how many waits it
  // began, and the wake-ups not taken yet.
  std::optional<std::chrono::system_clock::time_point> deadline();
  std::uint64_t waits_begun();
  std::uint64_t pending();

 private:
  std::mutex mutex_;
  std::condition_variable_any arrived_;
  std::uint64_t pending_ = 0;
  std::uint64_t waits_ = 0;
  std::optional<std::chrono::system_clock::time_point> deadline_;
};

using OrganizeAnswer = tl::expected<organizer::OrganizeReport, std::string>;

// One organize pass for the Target under the maintenance lock: the refusals (busy, no test copy,
// test mode), then the plan and its apply. `stop` ends the lock wait and the apply early.
OrganizeAnswer organize_now(const std::string& db_path, organizer::Target target,
                            trash::RunOrigin origin, std::stop_token stop = {});
// The Targets served now: test while the test copy's bridge folder exists, then real while the
// program acts on the real folders.
std::vector<organizer::Target> active_organizer_targets(const std::string& db_path);
// The thread body. `emit` receives "organizer://auto" after each pass that opened a run.
void organizer_loop(std::stop_token stop, WakeChannel& channel, EmitFn emit,
                    const std::string& db_path);
// Starts the thread (kept by `keep`, which joins it at exit) and the first watch.
tl::expected<std::shared_ptr<OrganizerHandle>, std::string> spawn_organizer(
    EmitFn emit, std::string db_path, const std::function<void(std::jthread)>& keep);

}  // namespace quib::commands
