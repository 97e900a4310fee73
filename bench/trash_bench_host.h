// The half of the trash bench (trash_bench.cpp) that depends on the machine it runs on: the
// floor's file operations on the host, the process's processor time, the reference that the
// trash listing is checked and timed against, and the machine Quib runs on in each round. One
// file gives it per build: trash_bench_posix.cpp (an emulated PC on Linux) and
// trash_bench_win32.cpp (the Win32 backend on the running Windows system, or Wine).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/trash/trash_context.h"
#include "platform/platform.h"

namespace quib::bench {

using Clock = std::chrono::steady_clock;

// Readies the process (on Windows: UTF-8 output, no CR added at line ends).
void prepare_host();
// What this build measures, printed before the tables; empty when there is nothing to add.
const char* host_intro();
// The counts of files measured when none are given.
std::vector<std::int64_t> default_counts();

// The processor time (user and system) of this process so far.
Clock::duration process_cpu_time();
// Writes out whatever the host file system still holds in memory, where a program can ask it.
void flush_host();

// The floor's operations, on paths of the host (where the last failure's text is host_error).
// A name joined to a folder of the host.
std::string host_join(const std::string& folder, const std::string& name);
bool host_make_folder(const std::string& path);
bool host_remove_folder(const std::string& path);
// Renames without replacing anything (the target never exists).
bool host_rename(const std::string& from, const std::string& to);
// Writes a new file (failing when one is there) holding `text`.
bool host_write_new_file(const std::string& path, const std::string& text);
// The text of the last failure of the calls above.
std::string host_error();

// The reference that the trash listing is checked and timed against: `query` run on the
// database file and its rows printed as `sqlite3 -json` prints them (nothing for no rows), or
// nothing when it could not be run. `took` is how long it took, on the wall.
std::optional<std::string> reference_listing(const std::string& database, const char* query,
                                             Clock::duration& took);
// How the report names that reference: a column heading and a phrase.
const char* reference_column();
const char* reference_phrase();

// A folder of the bench's own, created empty, that every round works in; removed (with
// std::filesystem::remove_all) at the end. Nothing when it cannot be made (the failure printed).
std::optional<std::filesystem::path> make_bench_root();

// Where Quib works in one round, as paths of the machine.
struct QuibPlaces {
  std::string data;             // the folder whose files are sent and restored
  std::string database_folder;  // made before the database is opened in it
  std::string database;         // quib.db
  std::string profile_root;     // the profile's library root
  // A trash folder of the bench's own for the data folder; else the data drive's own trash.
  std::optional<trash::FolderTrash> folder_trash;
};

// The machine of one round, installed as the platform while it lives (the one before it put
// back when it goes, which closes the machine before its folder is removed).
class BenchMachine {
 public:
  BenchMachine(QuibPlaces places, std::unique_ptr<Platform> previous)
      : places_(std::move(places)), previous_(std::move(previous)) {}
  ~BenchMachine() { install_platform(std::move(previous_)); }
  BenchMachine(const BenchMachine&) = delete;
  BenchMachine& operator=(const BenchMachine&) = delete;
  const QuibPlaces& places() const { return places_; }

 private:
  QuibPlaces places_;
  std::unique_ptr<Platform> previous_;
};
// Makes the round's machine in `round` (a host folder of the round) and installs it; nothing
// when it cannot (the failure printed).
std::unique_ptr<BenchMachine> open_bench_machine(const std::filesystem::path& round);

}  // namespace quib::bench
