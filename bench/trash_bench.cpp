// Measures the trash on an emulated PC beside the floor of the host file system. For each count
// of small files (500, 5,000 and 20,000 unless others are given) it times, on one host file
// system and in one run:
//   floor     a plain loop doing mkdir + rename per file into an action folder of its own, and
//             back (rename + rmdir);
//   +sqlite   the same loop plus one SQLite row per file, each in its own commit, with WAL and
//             synchronous FULL (the journal's settings): an insert when sending, an update when
//             restoring;
//   quib      send_many_to_trash of every file, then restore_trash_entries of every entry.
// It prints files per second for sending and restoring, the round trip, and Quib's time as a
// multiple of both references. Usage: trash_bench [count…]. Every PC and folder lives in a
// temporary folder (below $TMPDIR, else /tmp) that is removed at the end.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_pc.h"
#include "commands/trash_commands.h"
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

constexpr std::int64_t kDefaultCounts[] = {500, 5'000, 20'000};
constexpr std::int64_t kFilesPerFolder = 1'000;
constexpr const char* kDbPath = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db";

// The time of one pass: on the wall, and on the processor (user and system) of this process.
struct Time {
  Clock::duration wall{};
  Clock::duration cpu{};
  Time operator+(const Time& other) const { return {wall + other.wall, cpu + other.cpu}; }
};

Clock::duration cpu_now() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return std::chrono::duration_cast<Clock::duration>(micros(usage.ru_utime) +
                                                     micros(usage.ru_stime));
}

class Stopwatch {
 public:
  Stopwatch() : wall_(Clock::now()), cpu_(cpu_now()) {}
  Time elapsed() const { return {Clock::now() - wall_, cpu_now() - cpu_}; }

 private:
  Clock::time_point wall_;
  Clock::duration cpu_;
};

// One send pass and one restore pass over the same files.
struct Passes {
  Time send;
  Time restore;
};

bool report_failure(const char* step, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", step, text.c_str());
  return false;
}

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

double per_second(std::int64_t count, Clock::duration elapsed) {
  double s = seconds(elapsed);
  return s > 0 ? static_cast<double>(count) / s : 0.0;
}

// Waits until the host file system has forgotten the files that an earlier pass removed. Without
// a journal, ext4 passes over every inode freed in the last few seconds (minutes while its block
// is not yet written) whenever it allocates one, so that a pass creating folders right after
// another removed thousands would pay for the other's removals. Each timed pass starts after
// everything is written and those seconds have passed.
void settle_host() {
  ::sync();
  std::this_thread::sleep_for(std::chrono::seconds(6));
}

// --- The floor: the host file system alone --------------------------------------------------

bool write_host_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

// One SQLite row per file, committed one by one, as the journal's connection is set up.
class RowPerFile {
 public:
  ~RowPerFile() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(update_);
    sqlite3_close_v2(db_);
  }

  bool open(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return false;
    const char* setup =
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
        "CREATE TABLE filas (id INTEGER PRIMARY KEY, ruta TEXT NOT NULL, destino TEXT, "
        "restaurado_en TEXT)";
    return sqlite3_exec(db_, setup, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, "INSERT INTO filas (id, ruta, destino) VALUES (?1, ?2, ?3)", -1,
                              &insert_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, "UPDATE filas SET restaurado_en = ?2 WHERE id = ?1", -1,
                              &update_, nullptr) == SQLITE_OK;
  }

  bool insert(std::int64_t id, const std::string& path, const std::string& target) {
    sqlite3_bind_int64(insert_, 1, id);
    sqlite3_bind_text(insert_, 2, path.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 3, target.c_str(), -1, SQLITE_STATIC);
    return finish(insert_);
  }

  bool update(std::int64_t id) {
    sqlite3_bind_int64(update_, 1, id);
    sqlite3_bind_text(update_, 2, "2025-01-01T00:00:00Z", -1, SQLITE_STATIC);
    return finish(update_);
  }

 private:
  static bool finish(sqlite3_stmt* stmt) {
    bool done = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return done;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
};

// Sends `count` files of `root` to an action folder each under root/papelera and back, with a
// SQLite row per file when `rows` is given.
std::optional<Passes> floor_passes(const std::string& root, std::int64_t count, RowPerFile* rows) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<std::string> targets;
  files.reserve(static_cast<std::size_t>(count));
  ::mkdir(root.c_str(), 0777);
  const std::string data = root + "/datos";
  const std::string trash = root + "/papelera";
  if (::mkdir(data.c_str(), 0777) != 0 || ::mkdir(trash.c_str(), 0777) != 0) return std::nullopt;
  for (std::int64_t i = 0; i < count; ++i) {
    std::string folder = data + "/" + std::to_string(i / kFilesPerFolder);
    if (i % kFilesPerFolder == 0 && ::mkdir(folder.c_str(), 0777) != 0) return std::nullopt;
    std::string name = "f";
    name += std::to_string(i);
    name += ".txt";
    if (!write_host_file(folder + "/" + name, "contenido " + std::to_string(i))) {
      return std::nullopt;
    }
    files.push_back(folder + "/" + name);
    folders.push_back(trash + "/" + std::to_string(i + 1));
    targets.push_back(folders.back() + "/" + name);
  }

  settle_host();
  Passes passes;
  Stopwatch send;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::mkdir(folders[i].c_str(), 0777) != 0) return std::nullopt;
    if (::rename(files[i].c_str(), targets[i].c_str()) != 0) return std::nullopt;
    if (rows != nullptr && !rows->insert(static_cast<std::int64_t>(i) + 1, files[i], targets[i])) {
      return std::nullopt;
    }
  }
  passes.send = send.elapsed();
  Stopwatch restore;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::rename(targets[i].c_str(), files[i].c_str()) != 0) return std::nullopt;
    if (::rmdir(folders[i].c_str()) != 0) return std::nullopt;
    if (rows != nullptr && !rows->update(static_cast<std::int64_t>(i) + 1)) return std::nullopt;
  }
  passes.restore = restore.elapsed();
  return passes;
}

// --- Quib on an emulated PC ------------------------------------------------------------------

// Quib's passes over the files one by one, the trash listing of the interface with every file in
// the trash, and one pass over the folder that holds them all, sent and restored as one item.
struct QuibTimes {
  Passes files;
  Time list;
  Passes folder;
};

// Sends `paths` to the trash in one run and restores every live entry; false on any failure.
bool send_and_restore(trash::TrashContext& context, const std::vector<std::string>& paths,
                      Passes& passes, const std::function<bool()>& between) {
  Stopwatch send;
  auto run_id = trash::start_run(context, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  if (!run_id) return report_failure("start_run", run_id.error().text());
  for (const auto& sent : trash::send_many_to_trash(context, *run_id, paths, "Prueba")) {
    if (!sent) return report_failure("send_to_trash", sent.error().text());
  }
  if (auto finished = trash::finish_run(context, *run_id); !finished) {
    return report_failure("finish_run", finished.error().text());
  }
  passes.send = send.elapsed();
  if (!between()) return false;

  auto entries = trash::list_trash_entries(context);
  if (!entries) return report_failure("list_trash_entries", entries.error().text());
  std::vector<std::int64_t> ids;
  ids.reserve(entries->size());
  for (const auto& entry : *entries) ids.push_back(entry.id);
  Stopwatch restore;
  auto restored = trash::restore_trash_entries(context, ids);
  if (!restored) return report_failure("restore_trash_entries", restored.error().text());
  passes.restore = restore.elapsed();
  if (restored->failed != 0 || restored->done != ids.size()) {
    return report_failure("restore_trash_entries", std::to_string(restored->failed) + " failed: " +
                                                       restored->first_error.value_or(""));
  }
  return true;
}

std::optional<QuibTimes> quib_passes(std::int64_t count) {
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
      report_failure("write_file", written.error().text());
      return std::nullopt;
    }
    paths.push_back(std::move(path));
  }

  (void)files.create_directory("C:\\Users\\usuario\\AppData\\Roaming\\Quib");
  auto db = db::open_database(kDbPath);
  if (!db) {
    report_failure("open_database", db.error().text());
    return std::nullopt;
  }
  {
    auto stmt = db->prepare(
        "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', "
        "'2025-01-01T00:00:00Z')");
    if (!stmt || !stmt->run()) {
      report_failure("perfil", "no se pudo escribir el perfil");
      return std::nullopt;
    }
  }
  auto context = trash::open_trash(*db);
  if (!context) {
    report_failure("open_trash", context.error().text());
    return std::nullopt;
  }

  QuibTimes times;
  settle_host();
  auto list = [&] {
    Stopwatch listing;
    auto answer = commands::trash_items(commands::AppPaths{kDbPath});
    times.list = listing.elapsed();
    return answer ? true : report_failure("trash_items", answer.error());
  };
  if (!send_and_restore(*context, paths, times.files, list)) return std::nullopt;
  settle_host();
  if (!send_and_restore(*context, {"D:\\Bench"}, times.folder, [] { return true; })) {
    return std::nullopt;
  }
  return times;
}

// Builds an emulated PC with a data drive D: in `pc_dir`, installs it and measures Quib on it.
std::optional<QuibTimes> quib_on_new_pc(const std::filesystem::path& pc_dir, std::int64_t count) {
  if (auto created = bench::create_bench_pc(pc_dir); !created) {
    report_failure("create_pc", created.error().text());
    return std::nullopt;
  }
  auto opened = platform::emulated::EmulatedPlatform::open(pc_dir);
  if (!opened) {
    report_failure("open", opened.error().text());
    return std::nullopt;
  }
  auto previous = install_platform(std::move(*opened));
  auto passes = quib_passes(count);
  // Hands the emulated PC back, which closes it before its folder is removed.
  install_platform(std::move(previous));
  return passes;
}

// --- The report ----------------------------------------------------------------------------

struct Measured {
  std::int64_t count = 0;
  Passes floor;
  Passes with_rows;
  QuibTimes quib;
};

std::optional<Measured> measure(const std::filesystem::path& root, std::int64_t count) {
  Measured m;
  m.count = count;
  auto floor = floor_passes((root / "floor").string(), count, nullptr);
  if (!floor) {
    report_failure("floor", std::strerror(errno));
    return std::nullopt;
  }
  m.floor = *floor;
  RowPerFile rows;
  if (!rows.open((root / "filas.db").string())) {
    report_failure("sqlite", "no se pudo abrir la base de datos de filas");
    return std::nullopt;
  }
  auto with_rows = floor_passes((root / "floor-sqlite").string(), count, &rows);
  if (!with_rows) {
    report_failure("floor+sqlite", std::strerror(errno));
    return std::nullopt;
  }
  m.with_rows = *with_rows;
  auto quib = quib_on_new_pc(root / "pc", count);
  if (!quib) return std::nullopt;
  m.quib = *quib;
  return m;
}

void print_line(std::int64_t count, const char* step, const Time& floor, const Time& with_rows,
                const Time& quib) {
  auto per_file = [count](Clock::duration d) {
    return 1000.0 * seconds(d) / static_cast<double>(count);
  };
  std::printf(
      "%8lld  %-8s %10.0f %10.0f %10.0f %9.1f %9.1f %9.3f %9.3f\n", static_cast<long long>(count),
      step, per_second(count, floor.wall), per_second(count, with_rows.wall),
      per_second(count, quib.wall), seconds(quib.wall) / seconds(floor.wall),
      seconds(quib.wall) / seconds(with_rows.wall), per_file(quib.wall), per_file(quib.cpu));
}

void print(const Measured& m) {
  const Passes& quib = m.quib.files;
  print_line(m.count, "send", m.floor.send, m.with_rows.send, quib.send);
  print_line(m.count, "restore", m.floor.restore, m.with_rows.restore, quib.restore);
  print_line(m.count, "both", m.floor.send + m.floor.restore,
             m.with_rows.send + m.with_rows.restore, quib.send + quib.restore);
}

void print_whole(const Measured& m) {
  auto ms = [](const Time& t) { return 1000.0 * seconds(t.wall); };
  std::printf("%8lld  %12.1f %14.1f %16.1f\n", static_cast<long long>(m.count), ms(m.quib.list),
              ms(m.quib.folder.send), ms(m.quib.folder.restore));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> counts;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    long long count = std::strtoll(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || count <= 0 || count > 10'000'000) {
      std::fprintf(stderr, "usage: trash_bench [count…]\n");
      return 2;
    }
    counts.push_back(count);
  }
  if (counts.empty()) counts.assign(std::begin(kDefaultCounts), std::end(kDefaultCounts));

  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quib-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "mkdtemp: %s\n", std::strerror(errno));
    return 1;
  }
  const std::filesystem::path root(pattern);

  std::printf(
      "files per second; \"x floor\" and \"x +sqlite\" are Quib's time over theirs; Quib's "
      "milliseconds per file on the wall and on the processor\n");
  std::printf("%8s  %-8s %10s %10s %10s %9s %9s %9s %9s\n", "files", "step", "floor", "+sqlite",
              "quib", "x floor", "x +sqlite", "ms/file", "cpu ms");
  int code = 0;
  std::vector<Measured> all;
  for (std::int64_t count : counts) {
    const std::filesystem::path run = root / std::to_string(count);
    std::filesystem::create_directories(run);
    auto measured = measure(run, count);
    std::error_code ec;
    std::filesystem::remove_all(run, ec);
    if (!measured) {
      code = 1;
      break;
    }
    print(*measured);
    std::fflush(stdout);
    all.push_back(*measured);
  }
  std::printf(
      "\nmilliseconds: trash_items with every file in the trash, and the folder holding them all "
      "sent and restored as one item\n");
  std::printf("%8s  %12s %14s %16s\n", "files", "trash_items", "folder send", "folder restore");
  for (const Measured& m : all) print_whole(m);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return code;
}
