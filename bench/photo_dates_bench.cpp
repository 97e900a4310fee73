// The photo dates benchmark: the maintenance pass's date review over 100,000 photos and videos
// against `find -newermt` on the same host folders, then one status overview.
//   photo_dates_bench PC_DIR [FILES]
// creates the PC at PC_DIR (which must not exist) with the library root D:\Biblioteca holding
// FILES files (100,000 by default) in Imágenes and Vídeos; 1 % of them have both times after the
// last review, the rest both times more than an hour before it. It prints, from this one run:
// the files walked, the files whose dates were read (which must equal the changed ones), the
// seconds of the review and of find, their ratio, and one status overview's seconds and tool runs.
// Every line it prints is "name value".
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "bench_pc.h"
#include "core/maintenance/status_overview.h"
#include "core/maintenance/steps.h"
#include "core/trash/trash_context.h"
#include "db/open.h"
#include "platform/emulated/pc_seed.h"
#include "platform/platform.h"

namespace {

using namespace quib;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kDbPath = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db";
constexpr const char* kRoot = "D:\\Biblioteca";

int fail_with(const char* step, const std::string& text) {
  std::fprintf(stderr, "photo_dates_bench: %s: %s\n", step, text.c_str());
  return 1;
}

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// The lines `find` prints for the two folders, counted; -1 when it could not run.
long run_find(const fs::path& photos, const fs::path& videos, std::int64_t since_unix) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const std::string since = "@" + std::to_string(since_unix);
    ::execlp("find", "find", photos.c_str(), videos.c_str(), "-type", "f", "-newermt",
             since.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  long lines = 0;
  char buffer[65536];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) lines += buffer[i] == '\n';
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? lines : -1;
}

long tool_runs(const fs::path& pc_dir) {
  std::ifstream log(pc_dir / "log" / "tools.jsonl");
  long lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: photo_dates_bench PC_DIR [FILES]\n");
    return 2;
  }
  const fs::path pc_dir = argv[1];
  const long files = argc > 2 ? std::stol(argv[2]) : 100'000;
  if (auto created = bench::create_bench_pc(pc_dir); !created) {
    return fail_with("create_pc", created.error().text());
  }
  if (!bench::install_bench_pc(pc_dir, "photo_dates_bench")) return 1;

  // The last review a day ago; the changed files after it, the rest over an hour before it.
  const auto now = os().clock().now();
  const auto reviewed = now - std::chrono::hours(24);
  const auto old_time =
      std::chrono::time_point_cast<platform::FileDuration>(reviewed - std::chrono::seconds(3'700));
  const auto new_time =
      std::chrono::time_point_cast<platform::FileDuration>(reviewed + std::chrono::seconds(60));
  auto& fsys = os().files();
  const fs::path root = platform::emulated::drive_host_root(pc_dir, 'D') / "Biblioteca";
  long changed = 0;
  for (long i = 0; i < files; ++i) {
    const bool video = i % 4 == 0;
    const std::string kind = video ? "Vídeos" : "Imágenes";
    const std::string year = std::to_string(2015 + i % 10);
    const std::string name =
        (video ? "VID_" : "IMG_") + std::to_string(i) + (video ? ".mp4" : ".jpg");
    const std::string path = std::string(kRoot) + "\\" + kind + "\\" + year + "\\" + name;
    std::error_code ignored;
    fs::create_directories(root / kind / year, ignored);
    std::ofstream(root / kind / year / name, std::ios::binary) << "x";
    const bool is_changed = i % 100 == 0;
    changed += is_changed;
    const auto at = is_changed ? new_time : old_time;
    if (auto set = fsys.set_times(path, at, at, at); !set) return fail_with("set_times", path);
  }

  (void)platform::create_directories(fsys, "C:\\Users\\usuario\\AppData\\Roaming\\Quib");
  auto db = db::open_database(kDbPath);
  if (!db) return fail_with("open_database", db.error().text());
  (void)db->execute(
      "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES "
      "(1, 'D:\\Biblioteca', '2025-01-01T00:00:00Z');"
      "INSERT OR REPLACE INTO ajustes (clave, valor) VALUES ('actuar_en_carpetas_reales', '1');");
  auto context = trash::open_trash(*db);
  if (!context) return fail_with("open_trash", context.error().text());

  // The review as the step runs it: from an hour before the last one.
  const auto since = reviewed - maintenance::kPhotoDatesOverlap;
  auto start = Steady::now();
  const maintenance::PhotoDateReview review = maintenance::review_photo_dates(*context, kRoot, since);
  const double quib_seconds = seconds_since(start);

  start = Steady::now();
  const long found = run_find(root / "Imágenes", root / "Vídeos",
                              std::chrono::duration_cast<std::chrono::seconds>(
                                  since.time_since_epoch()).count());
  const double find_seconds = seconds_since(start);

  const long runs_before = tool_runs(pc_dir);
  start = Steady::now();
  const auto items = status::status_overview(*db, kDbPath);
  const double overview_seconds = seconds_since(start);

  std::printf("files %ld\n", files);
  std::printf("changed %ld\n", changed);
  std::printf("walked %llu\n", static_cast<unsigned long long>(review.media_files));
  std::printf("dates_read %llu\n", static_cast<unsigned long long>(review.times_read));
  std::printf("dates_read_equal_changed %s\n",
              review.times_read == static_cast<std::uint64_t>(changed) ? "yes" : "no");
  std::printf("quib_seconds %.3f\n", quib_seconds);
  std::printf("find_found %ld\n", found);
  std::printf("find_seconds %.3f\n", find_seconds);
  std::printf("quib_over_find %.2f\n", find_seconds > 0 ? quib_seconds / find_seconds : 0.0);
  std::printf("overview_items %zu\n", items.size());
  std::printf("overview_seconds %.3f\n", overview_seconds);
  std::printf("overview_tool_runs %ld\n", tool_runs(pc_dir) - runs_before);
  return review.times_read == static_cast<std::uint64_t>(changed) ? 0 : 1;
}
