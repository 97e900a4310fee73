// Internal to the emulated backend: the state its facilities share, and the facility classes.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/host_watch.h"

namespace quib::platform::emulated {

// Writes one JSON line to log/<file> of the PC (tool runs, elevated starts, …). Appends with
// O_APPEND so that several processes can log at once.
void append_log(const std::filesystem::path& pc_dir, std::string_view file,
                std::string_view json_line);

struct EmulatedPlatform::State {
  std::filesystem::path pc_dir;
  bool elevated = false;
  FaultInjector faults;

  // pc.json, cached and read again when it changed: the watch tells when it may have, and its
  // identity, modification time and size then tell whether it did.
  std::shared_ptr<const PcConfig> config();
  std::mutex config_mutex;
  std::shared_ptr<const PcConfig> cached_config;
  struct stat cached_stamp {};
  bool stamped = false;
  std::unique_ptr<HostWatch> watch;

  // The fixed clock, when a test set one.
  std::mutex clock_mutex;
  std::optional<std::chrono::system_clock::time_point> fixed_now;

  std::unique_ptr<FileSystem> files;
  std::unique_ptr<Volumes> volumes;
  std::unique_ptr<Environment> env;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<Mutexes> mutexes;
  std::unique_ptr<Processes> processes;
  std::unique_ptr<Clock> clock;
};

using State = EmulatedPlatform::State;

// The link-refusing forms of rename and tree removal (emulated_no_follow.cpp).
OsResult<void> rename_no_follow(State& state, std::string_view from, std::string_view to);
OsResult<void> remove_tree_no_follow(State& state, std::string_view path);

// Factories, one per facility file.
std::unique_ptr<FileSystem> make_file_system(State& state);
std::unique_ptr<Volumes> make_volumes(State& state);
std::unique_ptr<Environment> make_environment(State& state);
std::unique_ptr<Registry> make_registry(State& state);
std::unique_ptr<Mutexes> make_mutexes(State& state);
std::unique_ptr<Processes> make_processes(State& state);
std::unique_ptr<Clock> make_clock(State& state);

}  // namespace quib::platform::emulated
