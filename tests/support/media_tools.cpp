// The tools run with posix_spawnp, their output read through a pipe.
#include "support/media_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

// Makes real media files by running outside programs, and reads their dates back with one of them.
// MediaFolder's picture, heic and ffmpeg each build an argument list for a file in its temporary
// folder, pass it to run_tool, which starts the program and collects its output and exit code, and
// check the result with expect_tool_ran. write_dated_set uses them to fill a folder with dated
// files, and exiftool_year_month reports the month that exiftool finds in a file.
extern char** environ;

namespace quib::test {

ToolOutput run_tool(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env) {
  ToolOutput result;
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // An inherited variable that env also names is left out, so the child does not get two entries
    // with the same name.
    if (eq != std::string::npos && env.count(entry.substr(0, eq)) != 0) continue;
    env_texts.push_back(entry);
  }
  for (const auto& [key, value] : env) env_texts.push_back(key + "=" + value);
  std::vector<char*> envp;
  // The pointers lead into env_texts, which must not change from here until the spawn; the same
  // holds for args below.
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& arg : args) arg_ptrs.push_back(arg.data());
  arg_ptrs.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the tool, except for the copy that dup2 makes as its
  // standard output, which does not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A tool that reads its standard input gets the end of the file at once instead of waiting on
  // the terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int err =
      ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (err == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // 0 means that the last write end is closed, which is why ours is closed before this loop.
      if (got <= 0) break;
      result.out.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    // The wait comes after the output is read: a tool with more output than the pipe holds could
    // not exit before that.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by a signal leaves exit_code at -1, which expect_tool_ran reports as a failure.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  }
  ::close(out[0]);
  return result;
}

void expect_tool_ran(const ToolOutput& run, std::string_view what) {
  EXPECT_EQ(run.exit_code, 0) << what << " did not run (scripts/install-deps.sh installs it)";
}

std::string host_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

MediaFolder::MediaFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quib-media-XXXXXX").string();
  // mkdtemp replaces the X characters inside pattern itself, so pattern then holds the folder's
  // real name.
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << errno;
  dir_ = pattern;
}

MediaFolder::~MediaFolder() {
  std::error_code ignored;
  // The overload with an error code is used so that a failed removal does not throw from the
  // destructor.
  std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path MediaFolder::picture(std::string_view name,
                                           const std::vector<std::string>& tags) {
  const std::filesystem::path file = path(name);
  // A DNG is a TIFF with a DNGVersion tag, which ImageMagick does not write: exiftool adds it.
  const std::string target = file.extension() == ".dng" ? "tiff:" + file.string() : file.string();
  expect_tool_ran(run_tool({"convert", "-size", "16x16", "xc:#3080c0", target}),
                  "ImageMagick's convert");
  if (!tags.empty()) {
    // -overwrite_original keeps exiftool from leaving a backup copy of the picture in the folder.
    std::vector<std::string> argv = {"exiftool", "-q", "-q", "-overwrite_original"};
    argv.insert(argv.end(), tags.begin(), tags.end());
    argv.push_back(file.string());
    expect_tool_ran(run_tool(argv), "exiftool");
  }
  return file;
}

std::filesystem::path MediaFolder::heic(std::string_view name, const std::filesystem::path& jpeg) {
  const std::filesystem::path file = path(name);
  expect_tool_ran(run_tool({"heif-enc", "-q", "50", jpeg.string(), "-o", file.string()}),
                  "heif-enc");
  return file;
}

std::filesystem::path MediaFolder::ffmpeg(std::string_view name,
                                          const std::vector<std::string>& args) {
  const std::filesystem::path file = path(name);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The output name comes last because ffmpeg applies options to the file that follows them; those
  // in args after the inputs therefore belong to this file.
  argv.push_back(file.string());
  expect_tool_ran(run_tool(argv), "ffmpeg");
  return file;
}

std::filesystem::path MediaFolder::truncated(std::string_view name,
                                             const std::filesystem::path& from, std::size_t keep) {
  const std::filesystem::path file = path(name);
  std::string bytes = host_bytes(from);
  // The source must be longer than keep, or nothing would be cut off. The check does not stop the
  // function, and the minimum below then keeps resize from padding the data with zeros.
  EXPECT_GT(bytes.size(), keep) << from;
  bytes.resize(std::min(bytes.size(), keep));
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

void write_dated_set(MediaFolder& m) {
  // The two dates lie in different years, so the month a reader reports shows which tag it took.
  m.picture("tomada.jpg",
            {"-DateTimeOriginal=2019:07:31 23:30:00", "-CreateDate=2018:01:01 00:00:00"});
  // exiftool calls the EXIF tag DateTimeDigitized CreateDate.
  m.picture("digitalizada.jpg", {"-CreateDate=2017:05:31 23:59:00"});
  m.picture("foto.png", {"-DateTimeOriginal=2016:11:30 23:59:59"});
  m.picture("escaneo.tif", {"-DateTimeOriginal=2015:12:31 23:00:00"});
  // The DNGVersion tag has to be given here: picture itself writes only a TIFF under this name.
  m.picture("camara.dng", {"-DNGVersion=1.4.0.0", "-DateTimeOriginal=2014:06:30 23:30:00"});
  m.heic("movil.heic", m.picture("para_heic.jpg", {"-DateTimeOriginal=2020:02:29 23:45:00"}));
  // Madrid is on summer time (UTC+2) at this date, so 22:30 UTC is 00:30 on 1 April there.
  m.ffmpeg("video.mp4", {"-f", "lavfi", "-i", "color=c=blue:s=16x16:d=0.2", "-metadata",
                         "creation_time=2021-03-31T22:30:00Z"});
  // Winter time (UTC+1) has begun by this date, so 23:30 UTC is 00:30 on 1 November in Madrid.
  m.ffmpeg("video.mov", {"-f", "lavfi", "-i", "color=c=red:s=16x16:d=0.2", "-metadata",
                         "creation_time=2022-10-31T23:30:00Z"});
  // 3GP takes H.263 at its own picture sizes.
  m.ffmpeg("movil.3gp", {"-f", "lavfi", "-i", "color=c=green:s=176x144:d=0.2", "-metadata",
                         "creation_time=2023-12-31T23:30:00Z"});
  m.picture("sin_fecha.jpg", {});
}

std::string exiftool_year_month(const std::filesystem::path& file, std::string_view tag,
                                std::string_view time_zone) {
  // QuickTimeUTC makes exiftool take movie times as UTC and convert them to the zone in TZ; -s3
  // prints the bare value and -d gives its format. For video.mp4, CreateDate in Europe/Madrid
  // gives "2021 04", and in UTC "2021 03".
  const ToolOutput run = run_tool({"exiftool", "-q", "-q", "-api", "QuickTimeUTC=1", "-s3", "-d",
                                   "%Y %m", "-" + std::string(tag), file.string()},
                                  {{"TZ", std::string(time_zone)}});
  expect_tool_ran(run, "exiftool");
  std::string text = run.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace quib::test
