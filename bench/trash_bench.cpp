// Measures the trash beside the floor of the host file system: on Linux on an emulated PC, in the
// Windows build on the Win32 backend (under Wine, or on Windows). For each count of small files
// (500, 5,000 and 20,000 unless others are given; on Windows 500 and 5,000) it times, on one host
// file system and in one run:
//   floor     a plain loop doing mkdir + rename per file into an action folder of its own, and
//             back (rename + rmdir); on Windows CreateDirectoryW + MoveFileExW, and back
//             MoveFileExW + RemoveDirectoryW;
//   +sqlite   the same loop plus one SQLite row per file, each in its own commit, with WAL and
//             synchronous FULL (the journal's settings): an insert when sending, an update when
//             restoring;
//   quib      send_many_to_trash of every file, then restore_trash_entries of every entry;
//   listing   trash_items with every file in the trash, beside `sqlite3 -json` of the same query
//             on the same database file (the sqlite3 shell, Debian package sqlite3; on Windows,
//             which has no shell, the query through SQLite's library, its rows written as the
//             shell writes them).
// Each count is measured in three rounds, each on a machine and folders of its own, and every
// figure printed is the median of the three. It prints files per second for sending and
// restoring, the round trip, Quib's time as a multiple of both references on the wall and on the
// processor (user and system time of this process, which the disk's other work does not
// lengthen), and checks every result: each file in the trash after the send and back in its place
// with its content after the restore, and trash_items listing exactly the rows of the reference.
// Usage: trash_bench [count…]. On Linux every PC and folder lives in a temporary folder (below
// $TMPDIR, else /tmp); on Windows in D:\quib-bench, emptied first, where the data folder has a
// trash folder of its own beside it. Either is removed at the end. The machine-dependent half is
// in trash_bench_host.h.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

#include "commands/trash_commands.h"
#include "core/trash/restore.h"
#include "core/trash/send_to_trash.h"
#include "db/open.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "trash_bench_host.h"

namespace {

using namespace quib;
using bench::Clock;

constexpr int kRounds = 3;
constexpr std::int64_t kFilesPerFolder = 1'000;

// The time of one pass: on the wall, and on the processor (user and system) of this process.
struct Time {
  Clock::duration wall{};
  Clock::duration cpu{};
  Time operator+(const Time& other) const { return {wall + other.wall, cpu + other.cpu}; }
};

class Stopwatch {
 public:
  Stopwatch() : wall_(Clock::now()), cpu_(bench::process_cpu_time()) {}
  Time elapsed() const { return {Clock::now() - wall_, bench::process_cpu_time() - cpu_}; }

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
  bench::flush_host();
  std::this_thread::sleep_for(std::chrono::seconds(6));
}

// --- The floor: the host file system alone --------------------------------------------------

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
  (void)bench::host_make_folder(root);
  const std::string data = bench::host_join(root, "datos");
  const std::string trash = bench::host_join(root, "papelera");
  if (!bench::host_make_folder(data) || !bench::host_make_folder(trash)) return std::nullopt;
  for (std::int64_t i = 0; i < count; ++i) {
    std::string folder = bench::host_join(data, std::to_string(i / kFilesPerFolder));
    if (i % kFilesPerFolder == 0 && !bench::host_make_folder(folder)) return std::nullopt;
    std::string name = "f";
    name += std::to_string(i);
    name += ".txt";
    if (!bench::host_write_new_file(bench::host_join(folder, name),
                                    "contenido " + std::to_string(i))) {
      return std::nullopt;
    }
    files.push_back(bench::host_join(folder, name));
    folders.push_back(bench::host_join(trash, std::to_string(i + 1)));
    targets.push_back(bench::host_join(folders.back(), name));
  }

  settle_host();
  Passes passes;
  Stopwatch send;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!bench::host_make_folder(folders[i])) return std::nullopt;
    if (!bench::host_rename(files[i], targets[i])) return std::nullopt;
    if (rows != nullptr && !rows->insert(static_cast<std::int64_t>(i) + 1, files[i], targets[i])) {
      return std::nullopt;
    }
  }
  passes.send = send.elapsed();
  Stopwatch restore;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!bench::host_rename(targets[i], files[i])) return std::nullopt;
    if (!bench::host_remove_folder(folders[i])) return std::nullopt;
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
  Clock::duration shell_list{};  // sqlite3 -json of the same query
  Passes folder;
};

// The query of trash_items, as the sqlite3 shell runs it.
constexpr const char* kTrashItemsQuery =
    "SELECT id, accion_id, ruta_original, tamano, es_carpeta, entrada_en, borrar_despues_de "
    "FROM papelera WHERE restaurado_en IS NULL AND eliminado_en IS NULL "
    "ORDER BY borrar_despues_de, id";

// Whether trash_items' reply lists exactly the rows that the shell printed, in its order.
bool same_listing(const std::string& reply, const std::string& shell) {
  auto ours = nlohmann::json::parse(reply, nullptr, false);
  // The shell prints nothing at all for no rows.
  auto theirs = shell.find_first_not_of(" \r\n") == std::string::npos
                    ? nlohmann::json::array()
                    : nlohmann::json::parse(shell, nullptr, false);
  if (!ours.is_array() || !theirs.is_array() || ours.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const auto& a = ours[i];
    const auto& b = theirs[i];
    if (a.value("id", -1) != b.value("id", -2) || a.value("actionId", -1) != b.value("accion_id", -2) ||
        a.value("originalPath", "") != b.value("ruta_original", "?") ||
        a.value("bytes", -1) != b.value("tamano", -2) ||
        a.value("isFolder", false) != (b.value("es_carpeta", 0) != 0) ||
        a.value("addedAt", "") != b.value("entrada_en", "?") ||
        a.value("deleteAfter", "") != b.value("borrar_despues_de", "?") ||
        !a.contains("needsAdmin")) {
      return false;
    }
  }
  return true;
}

template <class T>
T median_of(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Sends `paths` to the trash in one run and restores every live entry; false on any failure or
// when an item is not where the step should have left it.
bool send_and_restore(trash::TrashContext& context, const std::vector<std::string>& paths,
                      Passes& passes, const std::function<bool()>& between,
                      const std::function<bool()>& check_contents) {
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

  // Every item is in the trash, and nothing of it is left in its place.
  auto entries = trash::list_trash_entries(context);
  if (!entries) return report_failure("list_trash_entries", entries.error().text());
  if (entries->size() != paths.size()) {
    return report_failure("send_to_trash", std::to_string(entries->size()) + " entries for " +
                                               std::to_string(paths.size()) + " items");
  }
  for (const auto& entry : *entries) {
    auto& files = os().files();
    if (files.stat(entry.ruta_original, platform::Follow::NoLinks) ||
        !files.stat(entry.ruta_en_papelera, platform::Follow::NoLinks)) {
      return report_failure("send_to_trash", "not in the trash: " + entry.ruta_original);
    }
  }
  if (!between()) return false;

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
  // Every item is back in its place and the trash holds nothing.
  for (const auto& entry : *entries) {
    if (!os().files().stat(entry.ruta_original, platform::Follow::NoLinks) ||
        os().files().stat(entry.ruta_en_papelera, platform::Follow::NoLinks)) {
      return report_failure("restore_trash_entries", "not back: " + entry.ruta_original);
    }
  }
  return check_contents();
}

std::optional<QuibTimes> quib_passes(const bench::QuibPlaces& places, std::int64_t count) {
  auto& files = os().files();
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    std::string folder = places.data + "\\" + std::to_string(i / kFilesPerFolder);
    if (i % kFilesPerFolder == 0) {
      (void)files.create_directory(places.data);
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

  (void)files.create_directory(places.database_folder);
  auto db = db::open_database(places.database);
  if (!db) {
    report_failure("open_database", db.error().text());
    return std::nullopt;
  }
  {
    auto stmt = db->prepare(
        "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, ?1, "
        "'2025-01-01T00:00:00Z')");
    if (!stmt || !stmt->bind(1, places.profile_root) || !stmt->run()) {
      report_failure("perfil", "no se pudo escribir el perfil");
      return std::nullopt;
    }
  }
  auto context = trash::open_trash(*db);
  if (!context) {
    report_failure("open_trash", context.error().text());
    return std::nullopt;
  }
  if (places.folder_trash) context->folder_trashes.push_back(*places.folder_trash);

  QuibTimes times;
  settle_host();
  auto host_db = files.host_path(places.database);
  if (!host_db) {
    report_failure("host_path", host_db.error().text());
    return std::nullopt;
  }
  // trash_items and the reference, three times each, alternating; the medians count.
  auto list = [&] {
    std::vector<Clock::duration> ours;
    std::vector<Clock::duration> shells;
    for (int i = 0; i < 3; ++i) {
      Stopwatch listing;
      auto answer = commands::trash_items(commands::AppPaths{places.database});
      ours.push_back(listing.elapsed().wall);
      if (!answer) return report_failure("trash_items", answer.error());
      Clock::duration took{};
      auto shell = bench::reference_listing(*host_db, kTrashItemsQuery, took);
      if (!shell) return false;
      shells.push_back(took);
      if (!same_listing(*answer, *shell)) {
        return report_failure("trash_items", std::string("the reply differs from ") +
                                                 bench::reference_column() + "'s rows");
      }
    }
    times.list.wall = median_of(ours);
    times.shell_list = median_of(shells);
    return true;
  };
  auto contents = [&] {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto text = platform::read_file(files, paths[i]);
      if (!text || *text != "contenido " + std::to_string(i)) {
        return report_failure("restore_trash_entries", "content differs: " + paths[i]);
      }
    }
    return true;
  };
  if (!send_and_restore(*context, paths, times.files, list, contents)) return std::nullopt;
  settle_host();
  if (!send_and_restore(*context, {places.data}, times.folder, [] { return true; }, contents)) {
    return std::nullopt;
  }
  return times;
}

// Makes the round's machine in `round`, installs it and measures Quib on it.
std::optional<QuibTimes> quib_on_new_machine(const std::filesystem::path& round,
                                             std::int64_t count) {
  auto machine = bench::open_bench_machine(round);
  if (!machine) return std::nullopt;
  // The machine goes (the platform before it put back) before its folder is removed.
  return quib_passes(machine->places(), count);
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
    report_failure("floor", bench::host_error());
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
    report_failure("floor+sqlite", bench::host_error());
    return std::nullopt;
  }
  m.with_rows = *with_rows;
  auto quib = quib_on_new_machine(root, count);
  if (!quib) return std::nullopt;
  m.quib = *quib;
  return m;
}

// The medians of the rounds, figure by figure.
Time median_time(const std::vector<Measured>& rounds, const std::function<Time(const Measured&)>& of) {
  std::vector<Clock::duration> walls;
  std::vector<Clock::duration> cpus;
  for (const Measured& m : rounds) {
    walls.push_back(of(m).wall);
    cpus.push_back(of(m).cpu);
  }
  return Time{median_of(walls), median_of(cpus)};
}

void print_line(std::int64_t count, const char* step, const Time& floor, const Time& with_rows,
                const Time& quib) {
  auto per_file = [count](Clock::duration d) {
    return 1000.0 * seconds(d) / static_cast<double>(count);
  };
  std::printf("%8lld  %-8s %10.0f %10.0f %10.0f %9.1f %9.1f %9.1f %9.3f %9.3f\n",
              static_cast<long long>(count), step, per_second(count, floor.wall),
              per_second(count, with_rows.wall), per_second(count, quib.wall),
              seconds(quib.wall) / seconds(floor.wall),
              seconds(quib.wall) / seconds(with_rows.wall), seconds(quib.cpu) / seconds(floor.cpu),
              per_file(quib.wall), per_file(quib.cpu));
}

void print(const std::vector<Measured>& rounds) {
  const std::int64_t count = rounds.front().count;
  auto floor_send = median_time(rounds, [](const Measured& m) { return m.floor.send; });
  auto floor_restore = median_time(rounds, [](const Measured& m) { return m.floor.restore; });
  auto floor_both =
      median_time(rounds, [](const Measured& m) { return m.floor.send + m.floor.restore; });
  auto rows_send = median_time(rounds, [](const Measured& m) { return m.with_rows.send; });
  auto rows_restore = median_time(rounds, [](const Measured& m) { return m.with_rows.restore; });
  auto rows_both = median_time(
      rounds, [](const Measured& m) { return m.with_rows.send + m.with_rows.restore; });
  auto quib_send = median_time(rounds, [](const Measured& m) { return m.quib.files.send; });
  auto quib_restore = median_time(rounds, [](const Measured& m) { return m.quib.files.restore; });
  auto quib_both = median_time(
      rounds, [](const Measured& m) { return m.quib.files.send + m.quib.files.restore; });
  print_line(count, "send", floor_send, rows_send, quib_send);
  print_line(count, "restore", floor_restore, rows_restore, quib_restore);
  print_line(count, "both", floor_both, rows_both, quib_both);
}

void print_whole(const std::vector<Measured>& rounds) {
  auto ms = [&](const std::function<Clock::duration(const Measured&)>& of) {
    std::vector<Clock::duration> values;
    for (const Measured& m : rounds) values.push_back(of(m));
    return 1000.0 * seconds(median_of(values));
  };
  double list = ms([](const Measured& m) { return m.quib.list.wall; });
  double shell = ms([](const Measured& m) { return m.quib.shell_list; });
  std::printf("%8lld  %12.1f %12.1f %9.2f %14.1f %16.1f\n",
              static_cast<long long>(rounds.front().count), list, shell,
              shell > 0 ? list / shell : 0.0,
              ms([](const Measured& m) { return m.quib.folder.send.wall; }),
              ms([](const Measured& m) { return m.quib.folder.restore.wall; }));
}

}  // namespace

int main(int argc, char** argv) {
  bench::prepare_host();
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
  if (counts.empty()) counts = bench::default_counts();

  auto made_root = bench::make_bench_root();
  if (!made_root) return 1;
  const std::filesystem::path root = *made_root;

  if (*bench::host_intro() != '\0') std::printf("%s\n", bench::host_intro());
  std::printf(
      "medians of %d rounds; files per second; \"x floor\" and \"x +sqlite\" are Quib's wall time "
      "over theirs, \"x floor cpu\" its processor time (user and system) over the floor's; "
      "Quib's milliseconds per file on the wall and on the processor\n",
      kRounds);
  std::printf("%8s  %-8s %10s %10s %10s %9s %9s %9s %9s %9s\n", "files", "step", "floor",
              "+sqlite", "quib", "x floor", "x +sqlite", "x fl cpu", "ms/file", "cpu ms");
  int code = 0;
  std::vector<std::vector<Measured>> all;
  for (std::int64_t count : counts) {
    std::vector<Measured> rounds;
    for (int round = 0; round < kRounds && code == 0; ++round) {
      const std::filesystem::path run =
          root / (std::to_string(count) + "-" + std::to_string(round));
      std::filesystem::create_directories(run);
      auto measured = measure(run, count);
      std::error_code ec;
      std::filesystem::remove_all(run, ec);
      if (!measured) {
        code = 1;
        break;
      }
      rounds.push_back(*measured);
    }
    if (code != 0) break;
    print(rounds);
    std::fflush(stdout);
    all.push_back(std::move(rounds));
  }
  std::printf(
      "\nmilliseconds (medians): trash_items with every file in the trash, %s and their ratio; "
      "the folder holding them all sent and restored as one item\n",
      bench::reference_phrase());
  std::printf("%8s  %12s %12s %9s %14s %16s\n", "files", "trash_items", bench::reference_column(),
              "ratio", "folder send", "folder restore");
  for (const auto& rounds : all) print_whole(rounds);
  if (code == 0) std::printf("\nevery result checked: the trash and the places as expected\n");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return code;
}
