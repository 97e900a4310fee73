// Measures the trash on an emulated PC: sends many small files of one drive to the trash, then
// restores them all, and prints files per second for each half. Usage: trash_bench [count]
// (20,000 by default). The PC lives in a temporary folder that is removed at the end.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_pc.h"
#include "core/trash/restore.h"
#include "core/trash/send_to_trash.h"
#include "db/open.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_seed.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

using namespace quib;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultCount = 20'000;
constexpr std::int64_t kFilesPerFolder = 1'000;
constexpr const char* kDbPath = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db";

int fail_with(const char* step, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", step, text.c_str());
  return 1;
}

double per_second(std::int64_t count, Clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0 ? static_cast<double>(count) / seconds : 0.0;
}

int measure(std::int64_t count);

int run(const std::filesystem::path& pc_dir, std::int64_t count) {
  if (auto created = bench::create_bench_pc(pc_dir); !created) {
    return fail_with("create_pc", created.error().text());
  }
  auto opened = platform::emulated::EmulatedPlatform::open(pc_dir);
  if (!opened) return fail_with("open", opened.error().text());
  auto previous = install_platform(std::move(*opened));
  int code = measure(count);
  // Hands the emulated PC back, which closes it before its folder is removed.
  install_platform(std::move(previous));
  return code;
}

int measure(std::int64_t count) {
  auto& files = os().files();
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    std::string folder = "D:\\Bench\\" + std::to_string(i / kFilesPerFolder);
    if (i % kFilesPerFolder == 0) {
      (void)files.create_directory("D:\\Bench");
      (void)files.create_directory(folder);
    }
    std::string path = folder + "\\f" + std::to_string(i) + ".txt";
    if (auto written = platform::write_file(files, path, "contenido " + std::to_string(i));
        !written) {
      return fail_with("write_file", written.error().text());
    }
    paths.push_back(std::move(path));
  }

  (void)files.create_directory("C:\\Users\\usuario\\AppData\\Roaming\\Quib");
  auto db = db::open_database(kDbPath);
  if (!db) return fail_with("open_database", db.error().text());
  {
    auto stmt = db->prepare(
        "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', "
        "'2025-01-01T00:00:00Z')");
    if (!stmt || !stmt->run()) return fail_with("perfil", "no se pudo escribir el perfil");
  }
  auto context = trash::open_trash(*db);
  if (!context) return fail_with("open_trash", context.error().text());

  auto start = Clock::now();
  auto run_id = trash::start_run(*context, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  if (!run_id) return fail_with("start_run", run_id.error().text());
  std::int64_t sent = 0;
  for (const auto& result : trash::send_many_to_trash(*context, *run_id, paths, "Prueba")) {
    if (result) ++sent;
  }
  if (auto finished = trash::finish_run(*context, *run_id); !finished) {
    return fail_with("finish_run", finished.error().text());
  }
  auto sent_time = Clock::now() - start;

  auto entries = trash::list_trash_entries(*context);
  if (!entries) return fail_with("list_trash_entries", entries.error().text());
  std::vector<std::int64_t> ids;
  ids.reserve(entries->size());
  for (const auto& entry : *entries) ids.push_back(entry.id);
  start = Clock::now();
  auto restored = trash::restore_trash_entries(*context, ids);
  if (!restored) return fail_with("restore_trash_entries", restored.error().text());
  auto restore_time = Clock::now() - start;

  std::printf("sent to the trash: %lld of %lld files, %.0f files/s\n", static_cast<long long>(sent),
              static_cast<long long>(count), per_second(sent, sent_time));
  std::printf("restored: %u files (%u failed), %.0f files/s\n", restored->done, restored->failed,
              per_second(restored->done, restore_time));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t count = kDefaultCount;
  if (argc > 1) count = std::strtoll(argv[1], nullptr, 10);
  if (count <= 0) return fail_with("trash_bench", "usage: trash_bench [count]");
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quib-bench-pc-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail_with("mkdtemp", pattern);
  std::filesystem::path pc_dir(pattern);
  int code = run(pc_dir, count);
  std::error_code ec;
  std::filesystem::remove_all(pc_dir, ec);
  return code;
}
