// The program-size benchmark's driver: writes 300 program folders (about 100,000 files, some
// folder links) into Program Files with their programas rows, then measures them all.
//
//   programs_bench generate PC_DIR   prints "folders N", "files N" and "root HOSTPATH"
//   programs_bench measure PC_DIR    prints "seconds S" and "bytes B" (the sum of tamano)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/win_path.h"
#include "bench/bench_pc.h"
#include "core/programs/program_sizes.h"
#include "db/db_path.h"
#include "db/open.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace quib;

namespace {

// 300 folders of 10 subfolders of 33 files make 99,000 files; links are not counted among them.
constexpr int kFolders = 300;
constexpr int kSubfolders = 10;
constexpr int kFilesPerSubfolder = 33;
constexpr int kLinkEvery = 10;  // every tenth program folder holds a link to another one

int fail_with(const char* step, const std::string& text) {
  std::fprintf(stderr, "programs_bench: %s: %s\n", step, text.c_str());
  return 1;
}

// Both modes call this only after install_bench_pc, because the default path and the folder
// creation use the installed platform. Only the direct parent folder is created and its result is
// dropped: on a measure run it already exists, and opening the database reports its own error.
Result<db::Database> open_db() {
  const auto default_path = db::default_db_path();
  if (!default_path) return tl::make_unexpected(CoreError::invalid("the PC has no APPDATA"));
  const std::string path = *default_path;
  if (auto folder = winpath::parent(path)) (void)os().files().create_directory(*folder);
  auto db = db::open_database(path);
  if (!db) return tl::make_unexpected(CoreError::invalid(db::format_db_error(db.error())));
  return std::move(*db);
}

// Writes the tree straight to the host's drives/C folder, before the PC is installed; only the
// rows go through the platform. The two halves must agree on the folder names, since each row's
// ruta is the Windows path of a folder made here.
int generate(const fs::path& pc_dir) {
  if (auto made = bench::create_bench_pc(pc_dir); !made) return fail_with("create", made.error().text());
  const fs::path root = pc_dir / "drives" / "C" / "Program Files";
  long files = 0;
  for (int f = 0; f < kFolders; ++f) {
    const fs::path folder = root / ("Programa " + std::to_string(f));
    for (int s = 0; s < kSubfolders; ++s) {
      const fs::path sub = folder / ("parte" + std::to_string(s));
      fs::create_directories(sub);
      for (int i = 0; i < kFilesPerSubfolder; ++i) {
        // The first file of each subfolder is the .exe, so a program has 10 of them beside 320
        // .dll files.
        const bool exe = i == 0;
        // The size depends only on the three indexes, so every run writes the same bytes. The
        // smallest file has 100; the largest, at f 299, s 9, i 32, has 100 + 2093 + 117 + 992 =
        // 3302.
        std::ofstream(sub / ("archivo" + std::to_string(i) + (exe ? ".exe" : ".dll")))
            << std::string(static_cast<std::size_t>(100 + (f * 7 + s * 13 + i * 31) % 4000), 'x');
        ++files;
      }
    }
    // True for f = 9, 19, up to 299, giving 30 links, so Programa 0 never links to itself. A
    // measurement that followed a link would count Programa 0's bytes again.
    if (f % kLinkEvery == kLinkEvery - 1) {
      fs::create_directory_symlink(root / "Programa 0", folder / "enlace");
    }
  }
  if (!bench::install_bench_pc(pc_dir, "programs_bench")) return 1;
  auto db = open_db();
  if (!db) return fail_with("database", db.error().text());
  for (int f = 0; f < kFolders; ++f) {
    // tamano is left out of the row, so the sum printed by measure comes from what the measuring
    // pass stores.
    auto stmt = db->prepare("INSERT INTO programas (clave, nombre, ruta) VALUES (?1, ?2, ?3)");
    if (!stmt) return fail_with("insert", stmt.error().text());
    const std::string name = "Programa " + std::to_string(f);
    (void)stmt->bind(1, "clave" + std::to_string(f));
    (void)stmt->bind(2, name);
    (void)stmt->bind(3, "C:\\Program Files\\" + name);
    if (auto ran = stmt->run(); !ran) return fail_with("insert", ran.error().text());
  }
  std::printf("folders %d\nfiles %ld\nroot %s\n", kFolders, files, root.c_str());
  return 0;
}

int measure() {
  auto db = open_db();
  if (!db) return fail_with("database", db.error().text());
  const auto start = std::chrono::steady_clock::now();
  auto measured = programs::measure_program_sizes(*db, std::chrono::system_clock::now(),
                                                  programs::ForceMeasure::Yes);
  // Read before the error check and the SUM query, so the figure covers the measuring pass alone,
  // without opening the database.
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (!measured) return fail_with("measure", measured.error().text());
  // An aggregate without GROUP BY gives one row even for an empty table, and COALESCE turns its
  // NULL into 0, so column 0 holds a number.
  auto total = db->prepare("SELECT COALESCE(SUM(tamano), 0) FROM programas");
  if (!total || !total->step()) return fail_with("sum", "no total");
  std::printf("seconds %.3f\nprograms %zu\nbytes %lld\n", seconds.count(), *measured,
              static_cast<long long>(*total->column_int64(0)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: programs_bench generate|measure PC_DIR\n");
    return 2;
  }
  if (args[0] == "generate") return generate(args[1]);
  // A PC that cannot be installed ends with 1, like a failed step; wrong usage ends with 2.
  if (args[0] == "measure") return bench::install_bench_pc(args[1], "programs_bench") ? measure() : 1;
  std::fprintf(stderr, "programs_bench: unknown mode %s\n", args[0].c_str());
  return 2;
}
