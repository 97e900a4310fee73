// The driver of the backup benchmark (bench/backup_bench.sh): builds the PC and its data, runs
// the mirror engine and the verification, rewrites a share of the files, and prints what each
// step did and how long it took.
//
//   backup_bench generate PC_DIR [FILES [MAX_BYTES]]
//                                          the PC (D: data, E: backup disk, one host file
//                                          system) and FILES files (default 32,000) in three
//                                          folders of D:\Biblioteca, 500 to a subfolder, sizes
//                                          log-uniform over 1 KiB to MAX_BYTES (default 16 KiB),
//                                          from a fixed seed
//   backup_bench copy PC_DIR               one run of the engine onto E:
//   backup_bench rewrite PC_DIR            new bytes for 1 % of the files, their times a day on
//   backup_bench verify PC_DIR             the verification of the mirror
// Each prints "key value" lines: files, bytes, seconds (and errors, copied, moved, checked,
// problems where they apply).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_pc.h"
#include "core/disk_backup/backup_engine.h"
#include "core/disk_backup/backup_runs.h"
#include "core/disk_backup/backup_verify.h"
#include "core/drives.h"
#include "platform/emulated/pc_config.h"
#include "platform/emulated/pc_seed.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quib;

constexpr const char* kRoot = "D:\\Biblioteca";
constexpr const char* kFolders[] = {"Fotos", "Videos", "Documentos"};
constexpr std::uint32_t kSeed = 20260307;
// Every generated file's last-write time, and the rewritten ones' a day later: well clear of
// the engine's 3 s tolerance and its one-hour band.
constexpr std::int64_t kBaseTime = 1'767'225'600;  // 2026-01-01T00:00:00Z
constexpr std::int64_t kRewriteShift = 86'400;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path data_host(const fs::path& pc) { return platform::emulated::drive_host_root(pc, 'D') / "Biblioteca"; }

void set_time(const fs::path& file, std::int64_t unix_seconds) {
  using namespace std::chrono;
  const auto at = file_clock::from_sys(sys_seconds{seconds{unix_seconds}});
  fs::last_write_time(file, at);
}

// The files in the generated order: folder, name and size.
struct Planned {
  fs::path relative;
  std::uint64_t size;
};

constexpr std::uint64_t kMinBytes = 1024;
constexpr std::uint64_t kDefaultMaxBytes = 16 * 1024;

std::vector<Planned> plan(std::uint64_t files, std::uint64_t max_bytes) {
  std::mt19937_64 random(kSeed);
  std::uniform_real_distribution<double> exponent(
      std::log(static_cast<double>(kMinBytes)),
      std::log(static_cast<double>(std::max(max_bytes, kMinBytes))));
  std::vector<Planned> out;
  for (std::uint64_t i = 0; i < files; ++i) {
    const char* folder = kFolders[i % 3];
    fs::path relative = fs::path(folder) / ("lote" + std::to_string(i / 500)) /
                        ("archivo" + std::to_string(i) + ".bin");
    out.push_back({relative, static_cast<std::uint64_t>(std::exp(exponent(random)))});
  }
  return out;
}

void fill(const fs::path& file, std::uint64_t size, std::mt19937_64& random) {
  std::vector<std::uint64_t> words((size + 7) / 8);
  for (auto& w : words) w = random();
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

// The generated tree's largest size, kept beside the PC so that the rewrite plans the same sizes.
fs::path max_bytes_file(const fs::path& pc) { return pc / "bench-max-bytes"; }

int generate(const fs::path& pc, std::uint64_t files, std::uint64_t max_bytes) {
  fs::remove_all(pc);
  auto config = platform::emulated::minimal_pc_config();
  platform::emulated::DriveConfig d;
  d.letter = 'D';
  d.label = "Datos";
  d.serial = 0x1B2C3D4E;
  d.total_bytes = 1ull << 40;
  d.free_bytes = 1ull << 39;
  config.drives.push_back(d);
  platform::emulated::DriveConfig e = d;
  e.letter = 'E';
  e.type = platform::DriveType::Removable;
  e.label = "Copias";
  e.serial = 0xE5E5E5E5;
  config.drives.push_back(e);
  if (auto made = platform::emulated::create_pc(pc, config); !made) {
    std::fprintf(stderr, "backup_bench: create: %s\n", made.error().text().c_str());
    return 1;
  }
  std::mt19937_64 random(kSeed + 1);
  std::uint64_t bytes = 0;
  std::ofstream(max_bytes_file(pc)) << max_bytes;
  for (const Planned& p : plan(files, max_bytes)) {
    const fs::path file = data_host(pc) / p.relative;
    fill(file, p.size, random);
    set_time(file, kBaseTime);
    bytes += p.size;
  }
  std::printf("root %s\nfiles %llu\nbytes %llu\n", data_host(pc).c_str(),
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
  return 0;
}

int rewrite(const fs::path& pc) {
  std::uint64_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data_host(pc))) files += entry.is_regular_file();
  std::mt19937_64 random(kSeed + 2);
  std::uint64_t rewritten = 0;
  std::uint64_t bytes = 0;
  std::uint64_t max_bytes = kDefaultMaxBytes;
  std::ifstream(max_bytes_file(pc)) >> max_bytes;
  const auto planned = plan(files, max_bytes);
  for (std::uint64_t i = 0; i < planned.size(); i += 100) {
    const fs::path file = data_host(pc) / planned[i].relative;
    fill(file, planned[i].size, random);
    set_time(file, kBaseTime + kRewriteShift);
    ++rewritten;
    bytes += planned[i].size;
  }
  std::printf("files %llu\nbytes %llu\n", static_cast<unsigned long long>(rewritten),
              static_cast<unsigned long long>(bytes));
  return 0;
}

std::optional<core::DriveInfo> backup_drive() {
  for (core::DriveInfo& d : core::all_drives()) {
    if (d.letter == "E:") return d;
  }
  return std::nullopt;
}

int copy(const fs::path& pc) {
  if (!bench::install_bench_pc(pc, "backup_bench")) return 1;
  auto disk = backup_drive();
  if (!disk) return 1;
  const auto start = Clock::now();
  auto outcome = disk_backup::run_backup_snapshot(kRoot, *disk, {}, disk_backup::local_time_now(),
                                                  disk_backup::UserFoldersOnly::No);
  const double seconds = seconds_since(start);
  if (!outcome) {
    std::fprintf(stderr, "backup_bench: %s\n", outcome.error().c_str());
    return 1;
  }
  for (const std::string& error : outcome->errors) std::fprintf(stderr, "backup_bench: %s\n", error.c_str());
  std::printf("files %llu\nbytes %llu\nmoved %llu\nerrors %zu\nseconds %.3f\n",
              static_cast<unsigned long long>(outcome->copied_files),
              static_cast<unsigned long long>(outcome->copied_bytes),
              static_cast<unsigned long long>(outcome->moved_to_deleted), outcome->errors.size(),
              seconds);
  return outcome->errors.empty() ? 0 : 2;
}

int verify(const fs::path& pc) {
  if (!bench::install_bench_pc(pc, "backup_bench")) return 1;
  const auto start = Clock::now();
  auto result = disk_backup::verify_backup(kRoot, "E:\\", {}, disk_backup::UserFoldersOnly::No);
  const double seconds = seconds_since(start);
  for (const std::string& problem : result.problems) std::fprintf(stderr, "backup_bench: %s\n", problem.c_str());
  std::printf("files %llu\nproblems %zu\nseconds %.3f\n",
              static_cast<unsigned long long>(result.checked), result.problems.size(), seconds);
  return result.problems.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: backup_bench generate|copy|rewrite|verify PC_DIR [FILES [MAX_BYTES]]\n");
    return 2;
  }
  const std::string command = argv[1];
  const fs::path pc = argv[2];
  if (command == "generate") {
    return generate(pc, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 32'000,
                    argc > 4 ? std::strtoull(argv[4], nullptr, 10) : kDefaultMaxBytes);
  }
  if (command == "copy") return copy(pc);
  if (command == "rewrite") return rewrite(pc);
  if (command == "verify") return verify(pc);
  std::fprintf(stderr, "backup_bench: unknown command %s\n", command.c_str());
  return 2;
}
