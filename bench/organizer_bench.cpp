// organizer_bench: files an input folder of photos and videos dated only by their names, with
// exiftool and with Quib's organize_now, on the same host files, in two sets, each on a PC of
// its own:
// - "names": photos, videos, screenshots and screen recordings, every file of a size of its own;
//   exiftool runs twice (by DateTimeOriginal and by the date in the name);
// - "same size": photos and videos in four size classes of 96 to 192 KiB, as one camera's RAW
//   files or one phone's clips share a size, so that the twin finder meets thousands of files of
//   one size; exiftool runs by the date in the name.
// For each set it prints per tool the files, seconds, files per second and, per class, the share
// filed under the intended year and month; then Quib's time over exiftool's and the time of one
// organizer_overview. Every file time lies one hour before the run, so no file time holds the
// intended date and nothing waits as just arrived.
//
// usage: organizer_bench [JPEGS MP4S PNGS RECORDINGS] [--same-size FILES]
//        (default 2000 500 2000 200, and 3500 files of the same-size set; 0 files skips a set)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_pc.h"
#include "commands/organizer/organizer_commands.h"
#include "commands/organizer/organizer_thread.h"
#include "core/organizer/capture_dates.h"
#include "db/open.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using quib::os;

constexpr const char* kDbPath = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db";
constexpr const char* kInput = "D:\\Entrada";
constexpr const char* kRoot = "D:\\Biblioteca";
constexpr int kClasses = 4;

struct Generated {
  int kind;  // the class, an index into the set's class names
  std::string name;
  int year;
  unsigned month;
};

// One set of files: its title, its classes and its files, written into the input folder.
struct FileSet {
  std::string title;
  std::vector<std::string> class_names;
  bool exiftool_by_metadata = false;  // also run exiftool by DateTimeOriginal
  std::vector<Generated> files;
};

// A date near midnight at the start or end of a month, 2012 to 2024.
struct Stamp {
  int year;
  unsigned month, day, hour, minute, second;
};
Stamp random_stamp(std::mt19937& engine) {
  auto rng = [&engine] { return static_cast<unsigned>(engine()); };
  Stamp s{};
  s.year = 2012 + static_cast<int>(rng() % 13);
  s.month = 1 + rng() % 12;
  const bool end = rng() % 2 == 0;
  const year_month_day_last last{year(s.year) / month(s.month) / std::chrono::last};
  s.day = end ? static_cast<unsigned>(last.day()) : 1;
  s.hour = end ? 23 : 0;
  s.minute = end ? 50 + rng() % 10 : rng() % 10;
  s.second = rng() % 60;
  return s;
}

// Content of its own, told apart in its first bytes: of a size of its own (`length` 0), as
// photos and videos mostly are, or padded to exactly `length` bytes.
std::string tail_bytes(std::size_t index, std::size_t length = 0) {
  std::string tail = fmt::format("quib-bench-{:08}", index);
  tail += length == 0 ? std::string(index, 'x') : std::string(length - tail.size(), 'x');
  return tail;
}

constexpr std::size_t kJpegFrame = 13;  // SOI, APP0 head and EOI
constexpr std::size_t kMp4Frame = 32;   // ftyp box and moov head

std::string jpeg_bytes(std::size_t index, std::size_t size = 0) {
  return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) +
         tail_bytes(index, size == 0 ? 0 : size - kJpegFrame) + "\xFF\xD9";
}
std::string mp4_bytes(std::size_t index, std::size_t size = 0) {
  std::string out("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00" "mp42isom", 24);
  const std::string tail = tail_bytes(index, size == 0 ? 0 : size - kMp4Frame);
  const auto box = static_cast<std::uint32_t>(8 + tail.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((box >> shift) & 0xFF));
  out += "moov" + tail;
  return out;
}
std::string png_bytes(std::size_t index) {
  // A 10 x 10 header: no phone screen size (screenshots are not set apart here anyway).
  return std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x0A\x00\x00\x00\x0A", 24) +
         tail_bytes(index);
}

class Writer {
 public:
  Writer(const fs::path& host_input, FileSet& set) : host_input_(host_input), set_(set) {}
  void operator()(int kind, const std::string& name, const std::string& bytes, int y, unsigned m) {
    std::ofstream(host_input_ / name, std::ios::binary) << bytes;
    set_.files.push_back({kind, name, y, m});
  }

 private:
  fs::path host_input_;
  FileSet& set_;
};

std::string img_name(const Stamp& s, int i, std::string_view extension) {
  return fmt::format("IMG_{:04}{:02}{:02}_{:02}{:02}{:02}_{}.{}", s.year, s.month, s.day, s.hour,
                     s.minute, s.second, i, extension);
}
std::string vid_name(const Stamp& s, int i) {
  return fmt::format("VID-{:04}{:02}{:02}-WA{:04}.mp4", s.year, s.month, s.day, i);
}

enum NamesClass { Jpeg, Mp4, Png, Recording };

FileSet names_set(const fs::path& host_input, const int counts[kClasses]) {
  FileSet set{"{} JPEGs, {} MP4s, {} PNGs, {} screen recordings, dated only by their names",
              {"IMG jpg", "VID mp4", "Screenshot png", "RPReplay MP4"}, true, {}};
  set.title = fmt::format(fmt::runtime(set.title), counts[Jpeg], counts[Mp4], counts[Png],
                          counts[Recording]);
  std::mt19937 rng(20250301);
  std::size_t index = 0;
  Writer write(host_input, set);
  for (int i = 0; i < counts[Jpeg]; ++i, ++index) {
    Stamp s = random_stamp(rng);
    write(Jpeg, img_name(s, i, "jpg"), jpeg_bytes(index), s.year, s.month);
  }
  for (int i = 0; i < counts[Mp4]; ++i, ++index) {
    Stamp s = random_stamp(rng);
    write(Mp4, vid_name(s, i), mp4_bytes(index), s.year, s.month);
  }
  for (int i = 0; i < counts[Png]; ++i, ++index) {
    Stamp s = random_stamp(rng);
    write(Png,
          fmt::format("Screenshot_{:04}-{:02}-{:02}-{:02}-{:02}-{:02}_{}.png", s.year, s.month,
                      s.day, s.hour, s.minute, s.second, i),
          png_bytes(index), s.year, s.month);
  }
  for (int i = 0; i < counts[Recording]; ++i, ++index) {
    Stamp s = random_stamp(rng);
    // The recording's name holds Unix seconds; its intended date is the PC's local date then.
    const auto at = sys_days(year(s.year) / month(s.month) / day(s.day)) + hours(s.hour) +
                    minutes(s.minute) + seconds(s.second);
    const auto unix_seconds = duration_cast<seconds>(at.time_since_epoch()).count();
    const auto local = quib::organizer::local_date_of(unix_seconds);
    write(Recording, fmt::format("RPReplay_Final{:010}.MP4", unix_seconds), mp4_bytes(index),
          static_cast<int>(local.year()), static_cast<unsigned>(local.month()));
  }
  return set;
}

// Photos and videos in four size classes, the files spread evenly over them.
FileSet same_size_set(const fs::path& host_input, int total) {
  constexpr std::size_t kSizes[kClasses] = {96 * 1024, 128 * 1024, 160 * 1024, 192 * 1024};
  FileSet set{fmt::format("{} photos and videos in 4 size classes (96 to 192 KiB), dated only by "
                          "their names",
                          total),
              {"jpg 96 KiB", "mp4 128 KiB", "jpg 160 KiB", "mp4 192 KiB"}, false, {}};
  std::mt19937 rng(20250302);
  Writer write(host_input, set);
  for (int i = 0; i < total; ++i) {
    const int kind = i % kClasses;
    const Stamp s = random_stamp(rng);
    const auto index = static_cast<std::size_t>(i);
    if (kind % 2 == 0) {
      write(kind, img_name(s, i, "jpg"), jpeg_bytes(index, kSizes[kind]), s.year, s.month);
    } else {
      write(kind, vid_name(s, i), mp4_bytes(index, kSizes[kind]), s.year, s.month);
    }
  }
  return set;
}

// The year and month folders a file ended in, by file name, below `root` (host folders).
std::map<std::string, std::pair<std::string, std::string>> filed(const fs::path& root) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const fs::path parent = it->path().parent_path();
    out[it->path().filename().string()] = {parent.parent_path().filename().string(),
                                            parent.filename().string()};
  }
  return out;
}

struct Outcome {
  bool ran = false;
  double seconds = 0;
  std::size_t files = 0;
  int right[kClasses] = {};
  int total[kClasses] = {};
};

// Year folder "2020" and a month folder beginning "03" ("03" or "03 Marzo").
void score(Outcome& outcome, const std::vector<Generated>& files, const fs::path& root) {
  auto where = filed(root);
  outcome.files = where.size();
  for (const Generated& g : files) {
    outcome.total[g.kind] += 1;
    auto found = where.find(g.name);
    if (found == where.end()) continue;
    if (found->second.first == std::to_string(g.year) &&
        found->second.second.starts_with(fmt::format("{:02}", g.month))) {
      outcome.right[g.kind] += 1;
    }
  }
}

int run_exiftool(const fs::path& work, const std::vector<std::string>& args, bool quiet = false) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(work.c_str()) != 0) ::_exit(127);
    if (quiet && std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

Outcome exiftool(const fs::path& work, const fs::path& input, bool names,
                 const std::vector<Generated>& files) {
  Outcome outcome;
  fs::create_directories(work);
  std::vector<std::string> args = {"exiftool", "-q", "-q", "-o", ".", "-Directory<FileModifyDate"};
  args.push_back(names ? "-Directory<${FileName;m/(\\d{4})\\D?(\\d{2})\\D?(\\d{2})/ ? "
                         "$_=\"out/$1/$2\" : ($_=undef)}"
                       : "-Directory<DateTimeOriginal");
  for (const char* a : {"-d", "out/%Y/%m", "-r"}) args.push_back(a);
  args.push_back(input.string());
  const auto start = steady_clock::now();
  const int code = run_exiftool(work, args);
  outcome.seconds = duration<double>(steady_clock::now() - start).count();
  if (code == 127) return outcome;
  outcome.ran = true;
  score(outcome, files, work / "out");
  return outcome;
}

void print(const char* tool, const Outcome& o) {
  if (!o.ran) {
    std::printf("%-28s not run\n", tool);
    return;
  }
  std::printf("%-28s %7zu %9.2f %10.0f", tool, o.files, o.seconds,
              o.seconds > 0 ? static_cast<double>(o.files) / o.seconds : 0.0);
  for (int c = 0; c < kClasses; ++c) {
    std::printf(" %13.1f%%", o.total[c] ? 100.0 * o.right[c] / o.total[c] : 0.0);
  }
  std::printf("\n");
}

// One set on a PC of its own below `dir`: the files, exiftool, then Quib acting on the real
// folders with year and month folders, screenshots not set apart. False when Quib failed.
bool run_set(const fs::path& dir, bool have_exiftool,
             const std::function<FileSet(const fs::path&)>& generate) {
  const fs::path pc_dir = dir / "pc";
  if (!quib::bench::create_bench_pc(pc_dir)) return false;
  auto opened = quib::platform::emulated::EmulatedPlatform::open(pc_dir);
  if (!opened) return false;
  auto previous = quib::install_platform(std::move(*opened));

  // The input folder, written on the host; every file time one hour before the run.
  auto& files = os().files();
  (void)files.create_directory(kInput);
  (void)files.create_directory(kRoot);
  const fs::path host_input = *files.host_path(kInput);
  const FileSet set = generate(host_input);
  const auto hour_ago =
      time_point_cast<quib::platform::FileDuration>(os().clock().now() - hours(1));
  for (const Generated& g : set.files) {
    (void)files.set_times(std::string(kInput) + "\\" + g.name, hour_ago, hour_ago, hour_ago);
  }

  Outcome by_metadata, by_names;
  if (have_exiftool) {
    if (set.exiftool_by_metadata) {
      by_metadata = exiftool(dir / "exiftool-metadata", host_input, false, set.files);
    }
    by_names = exiftool(dir / "exiftool-names", host_input, true, set.files);
  }

  (void)files.create_directory("C:\\Users\\usuario\\AppData\\Roaming\\Quib");
  {
    auto db = quib::db::open_database(kDbPath);
    if (!db) return false;
    (void)db->execute(
        "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES "
        "(1, 'D:\\Biblioteca', '2025-01-01T00:00:00Z');"
        "INSERT OR REPLACE INTO ajustes (clave, valor) VALUES "
        "('actuar_en_carpetas_reales', '1'), ('orden_fotos', '\"yearMonth\"'), "
        "('orden_videos', '\"yearMonth\"'), ('apartar_capturas', '0');"
        "INSERT INTO carpetas (ruta, tipo, vigilada) VALUES ('D:\\Entrada', 'entrada', 1);");
  }
  Outcome quib;
  const auto start = steady_clock::now();
  auto report = quib::commands::organize_now(kDbPath, quib::organizer::Target::real,
                                             quib::trash::RunOrigin::Manual);
  quib.seconds = duration<double>(steady_clock::now() - start).count();
  quib.ran = report.has_value();
  if (!report) std::fprintf(stderr, "organize_now: %s\n", report.error().c_str());
  score(quib, set.files, *files.host_path(kRoot));
  const auto overview_start = steady_clock::now();
  auto overview = quib::commands::organizer_overview(kDbPath, quib::organizer::Target::real);
  const double overview_seconds = duration<double>(steady_clock::now() - overview_start).count();

  std::printf("%s\n", set.title.c_str());
  std::printf("%-28s %7s %9s %10s", "tool", "files", "seconds", "files/s");
  for (const std::string& name : set.class_names) std::printf(" %14s", name.c_str());
  std::printf("\n");
  if (!have_exiftool) {
    std::printf("exiftool: not installed (Debian package libimage-exiftool-perl); only Quib "
                "measured\n");
  }
  if (set.exiftool_by_metadata) print("exiftool (DateTimeOriginal)", by_metadata);
  print("exiftool (dates from names)", by_names);
  print("quib organize_now", quib);
  if (have_exiftool && by_names.seconds > 0) {
    std::printf("quib / exiftool (names): %.2f x the time", quib.seconds / by_names.seconds);
    if (by_metadata.seconds > 0) {
      std::printf("; quib / exiftool (metadata): %.2f x", quib.seconds / by_metadata.seconds);
    }
    std::printf("\n");
  }
  std::printf("organizer_overview after the pass: %.3f s%s\n\n", overview_seconds,
              overview ? "" : " (failed)");
  quib::install_platform(std::move(previous));
  return quib.ran;
}

}  // namespace

int main(int argc, char** argv) {
  int counts[kClasses] = {2000, 500, 2000, 200};
  int same_size = 3500;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--same-size") == 0 && i + 1 < argc) {
      same_size = std::atoi(argv[++i]);
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  if (!positional.empty() && positional.size() != kClasses) {
    std::fprintf(stderr, "usage: organizer_bench [JPEGS MP4S PNGS RECORDINGS] [--same-size FILES]\n");
    return 2;
  }
  for (std::size_t i = 0; i < positional.size(); ++i) counts[i] = std::atoi(positional[i].c_str());

  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quib-orgbench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir(pattern);
  const bool have_exiftool = run_exiftool(dir, {"exiftool", "-ver"}, true) == 0;

  bool ok = true;
  if (counts[0] + counts[1] + counts[2] + counts[3] > 0) {
    ok = run_set(dir / "names", have_exiftool,
                 [&](const fs::path& input) { return names_set(input, counts); }) && ok;
  }
  if (same_size > 0) {
    ok = run_set(dir / "same-size", have_exiftool,
                 [&](const fs::path& input) { return same_size_set(input, same_size); }) && ok;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}
