// The PC the benchmarks measure on: the minimal PC with a large fixed data drive D:.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/emulated/pc_seed.h"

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

}  // namespace quib::bench
