// The trash bench on Linux: the floor on the host file system through POSIX calls, the sqlite3
// shell as the listing's reference, and an emulated PC with a data drive D: for each round.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bench_pc.h"
#include "trash_bench_host.h"

namespace quib::bench {

// Carries out the bench's floor operations as direct system calls, runs the reference query in a
// separate sqlite3 process, and gives each round an emulated PC. The file operations return only
// success or failure and leave the reason in errno, which host_error turns into text. The bench
// root is a fresh temporary directory on the host, while the paths handed to Quib are Windows
// paths inside the emulated PC.
void prepare_host() {}

const char* host_intro() { return ""; }

std::vector<std::int64_t> default_counts() { return {500, 5'000, 20'000}; }

Clock::duration process_cpu_time() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  // User and system time are added before the cast: 1.2 s of user time and 0.3 s of system time
  // give 1.5 s.
  return std::chrono::duration_cast<Clock::duration>(micros(usage.ru_utime) +
                                                     micros(usage.ru_stime));
}

void flush_host() { ::sync(); }

std::string host_join(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

bool host_make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool host_remove_folder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

// POSIX rename silently replaces an existing file, so the caller must pass an unused target name.
bool host_rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool host_write_new_file(const std::string& path, const std::string& text) {
  // O_EXCL makes the open fail when the path already exists, so nothing is overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the condition so that the descriptor is released even after a failed or
  // short write.
  return ::close(fd) == 0 && ok;
}

// Call it straight after the failure, since a later library call may change errno.
std::string host_error() { return std::strerror(errno); }

// Runs `sqlite3 -json <database> <query>` and returns what it printed.
std::optional<std::string> reference_listing(const std::string& database, const char* query,
                                             Clock::duration& took) {
  auto not_run = [] {
    std::fprintf(stderr, "sqlite3 -json: the shell did not run\n");
    return std::nullopt;
  };
  int out[2];
  // Close-on-exec keeps both pipe ends out of the shell; the copy made on its standard output does
  // not inherit the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return not_run();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const char* argv[] = {"sqlite3", "-json", database.c_str(), query, nullptr};
  pid_t pid = 0;
  // Started before the spawn, so the time includes starting the process.
  auto start = Clock::now();
  int spawned = ::posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char**>(argv),
                               environ);
  // The parent's write end must be closed before reading, or the loop below would never see end of
  // file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return not_run();
  }
  std::string text;
  char buffer[64 * 1024];
  // Drained before waitpid: a shell with more output than the pipe holds would block and never
  // exit.
  for (;;) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  took = Clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return not_run();
  return text;
}

const char* reference_column() { return "sqlite3"; }

const char* reference_phrase() { return "sqlite3 -json of the same query"; }

std::optional<std::filesystem::path> make_bench_root() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp overwrites the six X's in place, so this string becomes the real path returned below.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quib-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "mkdtemp: %s\n", std::strerror(errno));
    return std::nullopt;
  }
  return std::filesystem::path(pattern);
}

// The paths of the emulated PC's minimal profile, with the data drive D:.
constexpr const char* kQuibFolder = "C:\\Users\\usuario\\AppData\\Roaming\\Quib";
constexpr const char* kDbPath = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db";

// An emulated PC with a data drive D: in <round>/pc.
std::unique_ptr<BenchMachine> open_bench_machine(const std::filesystem::path& round) {
  const auto pc_dir = round / "pc";
  if (auto created = create_bench_pc(pc_dir); !created) {
    std::fprintf(stderr, "create_pc: %s\n", created.error().text().c_str());
    return nullptr;
  }
  auto opened = platform::emulated::EmulatedPlatform::open(pc_dir);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().text().c_str());
    return nullptr;
  }
  QuibPlaces places;
  places.data = "D:\\Bench";
  places.database_folder = kQuibFolder;
  places.database = kDbPath;
  places.profile_root = "D:\\";
  // install_platform hands back the platform it replaces, which BenchMachine keeps to reinstall on
  // destruction. folder_trash stays empty, so the round uses D:'s own trash.
  return std::make_unique<BenchMachine>(std::move(places), install_platform(std::move(*opened)));
}

}  // namespace quib::bench
