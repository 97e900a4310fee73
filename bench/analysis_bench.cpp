// The analysis benchmark's driver, run by bench/analysis_bench.sh on one emulated PC:
//   analysis_bench generate PC_DIR [TOP]
//                                    the PC with TOP (30) × 100 folders × 100 small files
//                                    (0–4 KiB) and a tree of larger files with hard and symbolic links
//                                    on its D:
//   analysis_bench walk PC_DIR       walks D: alone, nothing stored; prints entries and seconds
//   analysis_bench analyze PC_DIR    one whole analysis into the PC's quib.db; prints files,
//                                    seconds, peak RSS and the longest time another connection
//                                    could not take quib.db's write lock
//   analysis_bench touch PC_DIR N    gives every N-th small file a new modification time
//   analysis_bench check PC_DIR      prints the rows of D: and the sum of their sizes
//   analysis_bench floor PC_DIR      SQLite's floor for a first analysis: the rows of quib.db's
//                                    archivos, read into memory sorted by path, loaded into a
//                                    new database of the same schema and pragmas in one
//                                    transaction without the secondary indexes, which are then
//                                    built; prints rows, the seconds of load and builds, and
//                                    each index build's seconds
// Every line it prints is "name value".
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "bench_pc.h"
#include "core/analyzer/run.h"
#include "core/analyzer/walk.h"
#include "db/open.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_seed.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace {

using namespace quib;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kDbPath = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db";
constexpr int kTopFolders = 30;
constexpr int kSubFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kLargeFiles = 64;

int fail_with(const char* step, const std::string& text) {
  std::fprintf(stderr, "analysis_bench: %s: %s\n", step, text.c_str());
  return 1;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fixed pseudo-random sequence, so every generated PC is the same.
struct Sequence {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
};

bool write_host_file(const fs::path& path, std::size_t size, const std::string& fill) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = size == 0 || ::write(fd, fill.data(), size) == static_cast<ssize_t>(size);
  return ::close(fd) == 0 && ok;
}

int generate(const fs::path& pc_dir, int top_folders) {
  if (auto created = bench::create_bench_pc(pc_dir); !created) {
    return fail_with("create_pc", created.error().text());
  }
  const fs::path d = platform::emulated::drive_host_root(pc_dir, 'D');
  const std::string fill(4096, 'q');
  Sequence random;
  for (int top = 0; top < top_folders; ++top) {
    for (int sub = 0; sub < kSubFolders; ++sub) {
      char name[64];
      std::snprintf(name, sizeof name, "datos/g%02d/c%03d", top, sub);
      const fs::path folder = d / name;
      fs::create_directories(folder);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        char file_name[32];
        std::snprintf(file_name, sizeof file_name, "f%03d.%s", file,
                      file % 3 == 0 ? "jpg" : (file % 3 == 1 ? "txt" : "bin"));
        if (!write_host_file(folder / file_name, random.next() % 4097, fill)) {
          return fail_with("write", (folder / file_name).string());
        }
      }
    }
  }
  // Larger files (sparse), each with a second name in an album and a symbolic link to it, and
  // a folder link back to the root of the tree.
  const fs::path large = d / "grandes";
  fs::create_directories(large / "originales");
  fs::create_directories(large / "enlaces duros");
  fs::create_directories(large / "simbólicos");
  for (int i = 0; i < kLargeFiles; ++i) {
    const std::string name = "video" + std::to_string(i) + ".mp4";
    const fs::path original = large / "originales" / name;
    {
      int fd = ::open(original.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return fail_with("write", original.string());
      const auto size = static_cast<off_t>((1 + random.next() % 64) << 20);
      if (::ftruncate(fd, size) != 0) return fail_with("truncate", original.string());
      ::close(fd);
    }
    fs::create_hard_link(original, large / "enlaces duros" / name);
    fs::create_symlink(fs::path("..") / "originales" / name, large / "simbólicos" / name);
  }
  // A junction as the emulated PC stores it: relative, with a trailing separator.
  fs::create_symlink("../", large / "bucle");
  std::printf("files %d\n", top_folders * kSubFolders * kFilesPerFolder + 2 * kLargeFiles);
  return 0;
}

int walk() {
  const std::vector<analyzer::AnalysisRoot> roots = {{"D:\\", "D:"}};
  const auto classify = analyzer::classify_context("C:\\", "D:\\Biblioteca");
  std::atomic<bool> cancel{false};
  auto [sender, receiver] =
      analyzer::make_channel<analyzer::WalkMessage>(analyzer::kWalkChannelCapacity);
  const auto start = Clock::now();
  std::jthread walker([&, sender = std::move(sender)]() mutable {
    (void)analyzer::build_analysis_pool(
        roots, classify, cancel, analyzer::analysis_worker_count(platform::processor_count()),
        std::move(sender));
  });
  std::uint64_t entries = 0;
  std::vector<analyzer::WalkMessage> batch;
  while (receiver.receive_some(batch, 256)) entries += batch.size();
  walker.join();
  std::printf("entries %llu\nseconds %.3f\n", static_cast<unsigned long long>(entries),
              seconds_since(start));
  return 0;
}

// Tries to take quib.db's write lock again and again on a connection of its own, and keeps the
// longest stretch during which it could not.
class LockProbe {
 public:
  LockProbe() {
    thread_ = std::jthread([this](std::stop_token stop) {
      auto opened = db::open_database(kDbPath);
      if (!opened) return;
      db::Database db = std::move(*opened);
      (void)db.execute("PRAGMA busy_timeout = 0");
      std::optional<Clock::time_point> refused_since;
      while (!stop.stop_requested()) {
        const bool taken = db.execute("BEGIN IMMEDIATE").has_value();
        const auto now = Clock::now();
        if (taken) {
          (void)db.execute("ROLLBACK");
          if (refused_since) longest_ = std::max(longest_.load(), now - *refused_since);
          refused_since.reset();
        } else if (!refused_since) {
          refused_since = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  double longest_seconds() {
    thread_.request_stop();
    thread_.join();
    return std::chrono::duration<double>(longest_.load()).count();
  }

 private:
  std::atomic<Clock::duration> longest_{Clock::duration::zero()};
  std::jthread thread_;
};

int analyze() {
  (void)os().files().create_directory("C:\\Users\\usuario\\AppData\\Roaming\\Quib");
  {
    auto opened = db::open_database(kDbPath);
    if (!opened) return fail_with("open_database", opened.error().text());
  }
  LockProbe probe;
  std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  auto result = analyzer::walk_analysis_folders(kDbPath, cancel, {});
  const double seconds = seconds_since(start);
  const double lock = probe.longest_seconds();
  if (!result) return fail_with("analysis", result.error().text());
  std::printf(
      "files %llu\nseconds %.3f\nadded %llu\nupdated %llu\nremoved %llu\n"
      "peak_rss_kib %ld\nlongest_lock_seconds %.3f\n",
      static_cast<unsigned long long>(result->files), seconds,
      static_cast<unsigned long long>(result->changes.added),
      static_cast<unsigned long long>(result->changes.updated),
      static_cast<unsigned long long>(result->changes.removed), bench::peak_rss_kib(), lock);
  return 0;
}

int touch(const fs::path& pc_dir, int every) {
  const fs::path d = platform::emulated::drive_host_root(pc_dir, 'D') / "datos";
  const auto now = fs::file_time_type::clock::now();
  int seen = 0;
  int touched = 0;
  for (const auto& entry : fs::recursive_directory_iterator(d)) {
    if (!entry.is_regular_file()) continue;
    if (seen++ % every != 0) continue;
    fs::last_write_time(entry.path(), now);
    ++touched;
  }
  std::printf("touched %d\n", touched);
  return 0;
}

int check() {
  auto opened = db::open_database(kDbPath);
  if (!opened) return fail_with("open_database", opened.error().text());
  auto stmt = opened->prepare(
      "SELECT count(*), coalesce(sum(tamano), 0) FROM archivos WHERE unidad = 'D:'");
  if (!stmt || !stmt->step()) return fail_with("check", "the query failed");
  std::printf("rows %lld\nbytes %lld\n", static_cast<long long>(*stmt->column_int64(0)),
              static_cast<long long>(*stmt->column_int64(1)));
  return 0;
}

// The floor's rows, as archivos holds them.
struct FloorRow {
  std::string path;
  std::string drive;
  std::int64_t size = 0;
  std::optional<std::int64_t> modified;
  std::string category;
  std::int64_t in_cloud = 0;
  std::string seen;
  std::optional<std::int64_t> accessed;
};

db::SqlResult<void> bind_optional(db::Statement& stmt, int index,
                                  std::optional<std::int64_t> value) {
  if (value) return stmt.bind(index, *value);
  return stmt.bind_null(index);
}

db::SqlResult<std::vector<FloorRow>> read_floor_rows(db::Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT ruta, unidad, tamano, modificado_unix, categoria, en_la_nube, visto_en, "
      "acceso_unix FROM archivos ORDER BY ruta COLLATE NOCASE"));
  std::vector<FloorRow> rows;
  while (TRY(stmt.step())) {
    FloorRow row;
    row.path = TRY(stmt.column_text(0));
    row.drive = TRY(stmt.column_text(1));
    row.size = TRY(stmt.column_int64(2));
    if (stmt.column_type(3) != 5) row.modified = TRY(stmt.column_int64(3));
    row.category = TRY(stmt.column_text(4));
    row.in_cloud = TRY(stmt.column_int64(5));
    row.seen = TRY(stmt.column_text(6));
    if (stmt.column_type(7) != 5) row.accessed = TRY(stmt.column_int64(7));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The secondary indexes of archivos, as the schema makes them.
db::SqlResult<std::vector<std::string>> secondary_indexes(db::Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'archivos' AND sql IS "
      "NOT NULL ORDER BY name"));
  std::vector<std::string> out;
  while (TRY(stmt.step())) out.push_back(TRY(stmt.column_text(0)));
  return out;
}

db::SqlResult<void> exec_text(db::Database& db, const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) return fail(SqliteError{rc, rc, std::string(sqlite3_errmsg(db.handle()))});
  return {};
}

int floor_load() {
  db::SqlResult<std::vector<FloorRow>> rows = std::vector<FloorRow>{};
  {
    auto source = db::open_database(kDbPath);
    if (!source) return fail_with("open_database", source.error().text());
    rows = read_floor_rows(*source);
  }
  if (!rows) return fail_with("floor read", rows.error().text());
  constexpr const char* kFloorPath = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\floor.db";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    (void)os().files().delete_file(std::string(kFloorPath) + suffix);
  }
  auto opened = db::open_database(kFloorPath);
  if (!opened) return fail_with("floor open", opened.error().text());
  db::Database db = std::move(*opened);
  auto run = [&]() -> db::SqlResult<double> {
    const std::vector<std::string> indexes = TRY(secondary_indexes(db));
    for (const std::string& index : indexes) {
      const auto name_end = index.find(" ON ");
      TRY(exec_text(db, "DROP INDEX " + index.substr(13, name_end - 13)));
    }
    // The page cache of Quib's own load, and no CHECK evaluated again on values known to pass
    // (as Quib's apply): a larger cache was no quicker here.
    TRY(db.execute("PRAGMA cache_size = -8192"));
    TRY(db.execute("PRAGMA ignore_check_constraints = ON"));
    const auto start = Clock::now();
    {
      auto load = TRY(db::Transaction::begin(db, db::TransactionKind::Immediate));
      auto insert = TRY(db.prepare(
          "INSERT INTO archivos (ruta, unidad, tamano, modificado_unix, categoria, en_la_nube, "
          "visto_en, acceso_unix) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
      for (const FloorRow& row : *rows) {
        TRY(insert.bind(1, row.path));
        TRY(insert.bind(2, row.drive));
        TRY(insert.bind(3, row.size));
        TRY(bind_optional(insert, 4, row.modified));
        TRY(insert.bind(5, row.category));
        TRY(insert.bind(6, row.in_cloud));
        TRY(insert.bind(7, row.seen));
        TRY(bind_optional(insert, 8, row.accessed));
        TRY(insert.run());
        TRY(insert.reset());
      }
      TRY(load.commit());
    }
    std::printf("load %.3f\n", seconds_since(start));
    // Each index build's own time, which the choice of indexes weighs.
    for (const std::string& index : indexes) {
      const auto built = Clock::now();
      TRY(exec_text(db, index));
      const auto name_end = index.find(" ON ");
      std::printf("index_%s %.3f\n", index.substr(13, name_end - 13).c_str(), seconds_since(built));
    }
    return seconds_since(start);
  };
  auto seconds = run();
  db.close();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    (void)os().files().delete_file(std::string(kFloorPath) + suffix);
  }
  if (!seconds) return fail_with("floor load", seconds.error().text());
  std::printf("rows %zu\nseconds %.3f\n", rows->size(), *seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: analysis_bench generate|walk|analyze|touch N|check PC_DIR\n");
    return 2;
  }
  const std::string& mode = args[0];
  const fs::path pc_dir = args[1];
  if (mode == "generate") {
    return generate(pc_dir, args.size() == 3 ? std::stoi(args[2]) : kTopFolders);
  }
  if (!bench::install_bench_pc(pc_dir, "analysis_bench")) return 1;
  if (mode == "walk") return walk();
  if (mode == "analyze") return analyze();
  if (mode == "check") return check();
  if (mode == "floor") return floor_load();
  if (mode == "touch" && args.size() == 3) return touch(pc_dir, std::stoi(args[2]));
  std::fprintf(stderr, "analysis_bench: unknown mode %s\n", mode.c_str());
  return 2;
}
