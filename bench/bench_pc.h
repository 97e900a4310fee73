// The PC the benchmarks measure on: the minimal PC with a large fixed data drive D:.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/result.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_seed.h"
#include "platform/platform.h"

namespace quib::bench {

// Creates the PC at `pc_dir`: the minimal PC plus D: ("Datos", 1 TiB, half free).
inline OsResult<void> create_bench_pc(const std::filesystem::path& pc_dir) {
  auto config = platform::emulated::minimal_pc_config();
  platform::emulated::DriveConfig data;
  data.letter = 'D';
  data.label = "Datos";
  data.serial = 0x1B2C3D4E;
  data.total_bytes = 1ull << 40;
  data.free_bytes = 1ull << 39;
  config.drives.push_back(data);
  return platform::emulated::create_pc(pc_dir, config);
}

// Opens the PC at `pc_dir` and installs it as the platform for the rest of the process; a
// failure is one line on standard error, "<tool>: open: <text>".
inline bool install_bench_pc(const std::filesystem::path& pc_dir, const char* tool) {
  auto opened = platform::emulated::EmulatedPlatform::open(pc_dir);
  if (!opened) {
    std::fprintf(stderr, "%s: open: %s\n", tool, opened.error().text().c_str());
    return false;
  }
  install_platform(std::move(*opened));
  return true;
}

// The process's peak resident memory so far, in KiB.
inline long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace quib::bench
