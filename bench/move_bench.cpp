// The linked-folder move of a big program against the plain way: a generated program folder
// (2 GiB in thousands of files by default) in C:\Program Files of an emulated PC whose C: and
// D: share one host file system is moved by move_program_folder_linked to
// D:\Biblioteca\Aplicaciones; the peer copies an identical tree with `cp -a` and removes the
// original with `rm -rf`. Prints bytes, files, the seconds of each, the ratio and whether the
// moved tree equals the original.
//
// usage: move_bench [WORK_DIR] [TOTAL_BYTES] [FILES]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_pc.h"
#include "core/programs/program_move.h"
#include "core/trash/trash_context.h"
#include "db/open.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writes `files` files of `total / files` bytes below `root`, 50 to a folder, each filled
// with a pattern of its own so that a mixed-up copy shows.
void generate_tree(const fs::path& root, std::uint64_t total, std::uint64_t files) {
  const std::uint64_t each = total / files;
  std::vector<char> buffer(each);
  for (std::uint64_t i = 0; i < files; ++i) {
    fs::path folder = root / ("modulo" + std::to_string(i / 50));
    fs::create_directories(folder);
    for (std::uint64_t k = 0; k < each; ++k) buffer[k] = static_cast<char>((i * 31 + k) & 0xFF);
    std::ofstream(folder / ("parte" + std::to_string(i) + ".dll"), std::ios::binary)
        .write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int run_shell(const std::string& command) { return std::system(command.c_str()); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quib-move-bench";
  std::uint64_t total = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (2ull << 30);
  std::uint64_t files = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4000;
  if (files == 0) files = 1;
  fs::remove_all(work);
  fs::path pc_dir = work / "pc";
  if (auto created = quib::bench::create_bench_pc(pc_dir); !created) {
    std::fprintf(stderr, "move_bench: create: %s\n", created.error().text().c_str());
    return 1;
  }
  fs::path program = pc_dir / "drives" / "C" / "Program Files" / "BenchApp";
  generate_tree(program, total, files);
  fs::path peer_source = work / "peer" / "BenchApp";
  generate_tree(peer_source, total, files);
  fs::path reference = work / "reference" / "BenchApp";
  generate_tree(reference, total, files);
  fs::create_directories(pc_dir / "drives" / "D" / "Biblioteca" / "Aplicaciones");
  fs::create_directories(pc_dir / "drives" / "C" / "Users" / "usuario" / "AppData" / "Roaming" / "app.quib.desktop");

  if (!quib::bench::install_bench_pc(pc_dir, "move_bench")) return 1;
  auto db = quib::db::open_database("C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db");
  if (!db) {
    std::fprintf(stderr, "move_bench: database: %s\n", quib::db::format_db_error(db.error()).c_str());
    return 1;
  }
  (void)db->execute(quib::db::Sql("INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\Biblioteca', '2026-01-01T00:00:00Z')"));
  auto context = quib::trash::open_trash(*db);
  if (!context) {
    std::fprintf(stderr, "move_bench: trash: %s\n", context.error().text().c_str());
    return 1;
  }
  auto start = Clock::now();
  auto moved = quib::programs::move_program_folder_linked(*context, "C:\\Program Files\\BenchApp",
                                                          "D:\\Biblioteca\\Aplicaciones");
  double quib_seconds = seconds_since(start);
  if (!moved) {
    std::fprintf(stderr, "move_bench: move: %s\n", moved.error().c_str());
    return 1;
  }

  fs::path peer_target = pc_dir / "drives" / "D" / "peer-BenchApp";
  start = Clock::now();
  int copied = run_shell("cp -a " + quoted(peer_source) + " " + quoted(peer_target) + " && rm -rf " +
                         quoted(peer_source));
  double peer_seconds = seconds_since(start);
  if (copied != 0) {
    std::fprintf(stderr, "move_bench: cp/rm failed\n");
    return 1;
  }
  fs::path moved_tree = pc_dir / "drives" / "D" / "Biblioteca" / "Aplicaciones" / "BenchApp";
  bool equal = run_shell("diff -rq " + quoted(reference) + " " + quoted(moved_tree) + " >/dev/null") == 0;
  std::printf("bytes %llu\nfiles %llu\nquib_seconds %.3f\ncp_rm_seconds %.3f\nratio %.2f\nmoved_tree_equal %s\n",
              static_cast<unsigned long long>(total / files * files), static_cast<unsigned long long>(files),
              quib_seconds, peer_seconds, peer_seconds > 0 ? quib_seconds / peer_seconds : 0.0,
              equal ? "yes" : "no");
  fs::remove_all(work);
  return equal ? 0 : 1;
}
