// The duplicate benchmark's driver, run by bench/duplicates_bench.sh on one emulated PC:
//   duplicates_bench generate PC_DIR [FILES]  the PC with the library root D:\Casa holding FILES
//                                             unique random files (0 bytes to 8 MiB; 600 by
//                                             default), copies of some elsewhere in the root,
//                                             decoys that differ from a file in its first, middle
//                                             or last byte, empty files, hard and symbolic links
//                                             and a .quib folder; and PC_DIR/truth.txt, the groups
//                                             of identical files of at least 1 MiB, one path per
//                                             inode, a blank line after each group
//   duplicates_bench analyze PC_DIR           one analysis into the PC's quib.db
//   duplicates_bench find PC_DIR [fresh]      one duplicate search (fresh: the stored hashes
//                                             cleared first); prints seconds, groups, hashed and
//                                             read bytes, peak RSS, and whether its groups are
//                                             the truth's
//   duplicates_bench run OUT -- CMD ARGS…     runs a peer with its output in OUT; prints seconds,
//                                             read bytes and peak RSS of the peer
// Every line it prints is "name value".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_pc.h"
#include "core/analyzer/run.h"
#include "core/duplicates/duplicates.h"
#include "db/open.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_seed.h"
#include "platform/platform.h"

namespace {

using namespace quib;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kDbPath = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db";
constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kLargest = 8 * kMiB;

int fail_with(const char* step, const std::string& text) {
  std::fprintf(stderr, "duplicates_bench: %s: %s\n", step, text.c_str());
  return 1;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fixed pseudo-random sequence, so every generated PC is the same.
struct Sequence {
  std::uint64_t state;
  explicit Sequence(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

std::string random_bytes(std::uint64_t seed, std::uint64_t size) {
  std::string out(size, '\0');
  Sequence random(seed);
  for (std::uint64_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random.next();
    std::memcpy(out.data() + i, &word, std::min<std::uint64_t>(8, size - i));
  }
  return out;
}

bool write_host_file(const fs::path& path, const std::string& content) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

std::pair<std::uint64_t, std::uint64_t> inode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// The sizes: most files below 1 MiB, the rest spread up to kLargest; a few exactly at the floor
// and one byte below it.
std::uint64_t size_of(Sequence& random, int index) {
  if (index % 50 == 0) return kMiB;
  if (index % 50 == 1) return kMiB - 1;
  if (random.next() % 5 < 3) return random.next() % kMiB;
  return kMiB + random.next() % (kLargest - kMiB);
}

const char* kFolders[] = {"Imágenes/2023", "Imágenes/2024/Viaje", "Vídeos/2022", "Documentos",
                          "Descargas",     "Escritorio",          "Música",      "Varios/Copias"};
const char* kExtensions[] = {"jpg", "mp4", "pdf", "zip", "bin", "heic"};

int generate(const fs::path& pc_dir, int files) {
  if (auto created = bench::create_bench_pc(pc_dir); !created) {
    return fail_with("create_pc", created.error().text());
  }
  const fs::path root = platform::emulated::drive_host_root(pc_dir, 'D') / "Casa";
  const std::string windows_root = "D:\\Casa";
  std::error_code ignored;
  fs::create_directories(root / "Varios", ignored);
  fs::create_directories(root / "Enlaces", ignored);
  Sequence random(7);
  // Groups of identical content by host path; written one path per inode.
  std::map<std::uint64_t, std::vector<fs::path>> groups;  // seed -> paths
  auto place = [&](int i, const char* tag) {
    return root / kFolders[random.next() % std::size(kFolders)] /
           (std::string(tag) + std::to_string(i) + "." +
            kExtensions[random.next() % std::size(kExtensions)]);
  };
  for (int i = 0; i < files; ++i) {
    const std::uint64_t seed = 1000 + static_cast<std::uint64_t>(i);
    const std::uint64_t size = size_of(random, i);
    const std::string content = random_bytes(seed, size);
    const fs::path original = place(i, "f");
    if (!write_host_file(original, content)) return fail_with("write", original.string());
    if (size >= kMiB) groups[seed].push_back(original);
    switch (i % 6) {
      case 0:  // one copy elsewhere
      case 1: {
        const fs::path copy = place(i, "copia");
        if (!write_host_file(copy, content)) return fail_with("write", copy.string());
        if (size >= kMiB) groups[seed].push_back(copy);
        break;
      }
      case 2: {  // two copies, one of them with a hard link beside it
        for (const char* tag : {"copia", "otra"}) {
          const fs::path copy = place(i, tag);
          if (!write_host_file(copy, content)) return fail_with("write", copy.string());
          if (size >= kMiB) groups[seed].push_back(copy);
          if (std::string(tag) == "otra") {
            std::error_code failed;
            fs::create_hard_link(copy, root / "Varios" / ("enlace" + std::to_string(i)), failed);
            if (failed) return fail_with("hard link", failed.message());
          }
        }
        break;
      }
      case 3: {  // a decoy: the same size, one byte changed at the start, middle or end
        if (size == 0) break;
        std::string decoy = content;
        const std::uint64_t at = (i / 6) % 3 == 0 ? 0 : ((i / 6) % 3 == 1 ? size / 2 : size - 1);
        decoy[at] = static_cast<char>(decoy[at] ^ 0x5A);
        if (!write_host_file(place(i, "señuelo"), decoy)) return fail_with("write", "decoy");
        break;
      }
      case 4: {  // a symbolic link to it and a copy inside a .quib folder
        std::error_code failed;
        fs::create_symlink(original, root / "Enlaces" / ("simbólico" + std::to_string(i)), failed);
        if (failed) return fail_with("symbolic link", failed.message());
        if (!write_host_file(root / ".quib" / "papelera" / std::to_string(i) / "x", content)) {
          return fail_with("write", ".quib");
        }
        break;
      }
      default:  // an empty file
        if (!write_host_file(root / "Vacíos" / ("vacío" + std::to_string(i)), "")) {
          return fail_with("write", "empty");
        }
    }
  }
  std::ofstream truth(pc_dir / "truth.txt");
  std::size_t written = 0;
  for (const auto& [seed, paths] : groups) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> inodes;
    std::vector<fs::path> one_per_inode;
    for (const fs::path& path : paths) {
      if (inodes.insert(inode_of(path)).second) one_per_inode.push_back(path);
    }
    if (one_per_inode.size() < 2) continue;
    for (const fs::path& path : one_per_inode) {
      std::error_code ignored_error;
      std::string relative = fs::relative(path, root, ignored_error).string();
      std::replace(relative.begin(), relative.end(), '/', '\\');
      truth << windows_root << '\\' << relative << '\n';
    }
    truth << '\n';
    ++written;
  }
  std::printf("truth_groups %zu\n", written);
  return 0;
}

// rchar of /proc/<pid>/io: the bytes the process read through system calls.
std::uint64_t read_bytes(const std::string& pid) {
  std::ifstream io("/proc/" + pid + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

int analyze() {
  (void)os().files().create_directory("C:\\Users\\usuario\\AppData\\Roaming\\Quib");
  {
    auto opened = db::open_database(kDbPath);
    if (!opened) return fail_with("open_database", opened.error().text());
    (void)opened->execute(
        "INSERT OR REPLACE INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\Casa', "
        "'2025-01-01T00:00:00Z')");
  }
  std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  auto result = analyzer::walk_analysis_folders(kDbPath, cancel, {});
  if (!result) return fail_with("analysis", result.error().text());
  std::printf("seconds %.3f\nfiles %llu\n", seconds_since(start),
              static_cast<unsigned long long>(result->files));
  return 0;
}

using InodeGroups = std::set<std::set<std::pair<std::uint64_t, std::uint64_t>>>;

InodeGroups truth_groups(const fs::path& pc_dir) {
  InodeGroups out;
  std::ifstream in(pc_dir / "truth.txt");
  std::set<std::pair<std::uint64_t, std::uint64_t>> group;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      out.insert(group);
      group.clear();
      continue;
    }
    auto host = os().files().host_path(line);
    if (host) group.insert(inode_of(*host));
  }
  return out;
}

int find(const fs::path& pc_dir, bool fresh) {
  auto opened = db::open_database(kDbPath);
  if (!opened) return fail_with("open_database", opened.error().text());
  if (fresh) (void)opened->execute("UPDATE archivos SET hash = NULL, hash_parcial = NULL");
  const duplicates::SearchScope scope{{"D:\\Casa"}, "D:\\Casa", {}};
  const std::uint64_t read_before = read_bytes("self");
  const auto start = Clock::now();
  auto report = duplicates::find_duplicates(*opened, scope);
  const double seconds = seconds_since(start);
  const std::uint64_t read = read_bytes("self") - read_before;
  if (!report) return fail_with("find_duplicates", report.error().text());
  InodeGroups found;
  for (const auto& group : report->groups) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> inodes;
    for (const auto& file : group.files) {
      auto host = os().files().host_path(file.path);
      if (host) inodes.insert(inode_of(*host));
    }
    found.insert(inodes);
  }
  const bool matches = found == truth_groups(pc_dir);
  std::printf(
      "seconds %.3f\ngroups %zu\nhashed_bytes %llu\nread_bytes %llu\npeak_rss_kib %ld\n"
      "check %s\n",
      seconds, report->groups.size(), static_cast<unsigned long long>(report->hashed_bytes),
      static_cast<unsigned long long>(read), bench::peak_rss_kib(), matches ? "ok" : "FAILED");
  return matches ? 0 : 1;
}

int run(const char* out_path, char** argv) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return fail_with("fork", "");
  if (pid == 0) {
    const int fd = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execvp(argv[0], argv);
    _exit(127);
  }
  // Waited for without reaping, so that its I/O counts can still be read.
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  const double seconds = seconds_since(start);
  const std::uint64_t read = read_bytes(std::to_string(pid));
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  std::printf("seconds %.3f\nread_bytes %llu\npeak_rss_kib %ld\nexit %d\n", seconds,
              static_cast<unsigned long long>(read), usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "run" && argc > 4 && std::string(argv[3]) == "--") return run(argv[2], argv + 4);
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: duplicates_bench generate|analyze|find PC_DIR … | run OUT -- CMD …\n");
    return 2;
  }
  const fs::path pc_dir = argv[2];
  if (mode == "generate") return generate(pc_dir, argc > 3 ? std::atoi(argv[3]) : 600);
  if (!bench::install_bench_pc(pc_dir, "duplicates_bench")) return 1;
  if (mode == "analyze") return analyze();
  if (mode == "find") return find(pc_dir, argc > 3 && std::string(argv[3]) == "fresh");
  return fail_with("mode", mode);
}
