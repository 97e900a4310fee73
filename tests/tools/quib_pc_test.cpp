// The quib-pc developer tool, run as a subprocess on emulated PCs in temporary folders, and
// the demo home PC it creates.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_config.h"
#include "platform/emulated/pc_seed.h"

namespace quib {
namespace {

namespace fs = std::filesystem;
using platform::Follow;
using platform::Hive;
using platform::RegType;
using platform::RegView;
using platform::emulated::EmulatedPlatform;
using platform::emulated::load_pc_config;
using testing::HasSubstr;

// The quib-pc under test: QUIB_PC_TOOL when set (ctest sets it), else the one built beside this
// test binary; empty when there is neither, which fails the tests that need it.
const char* tool_path() {
  // The lookup runs once, in the initializer of a function-local static, and the returned pointer
  // stays valid because the string lives as long as the process. Changing QUIB_PC_TOOL after the
  // first call has no effect here, so the lookup test starts a new process with the variable
  // removed.
  static const std::string path = [] {
    if (const char* given = std::getenv("QUIB_PC_TOOL"); given != nullptr && *given != '\0') {
      return std::string(given);
    }
    std::error_code ec;
    fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / "quib-pc";
    // Both filesystem calls report through ec, so an unreadable /proc/self/exe or an absent
    // neighbour gives the empty string and not an exception.
    return !ec && fs::is_regular_file(beside, ec) ? beside.string() : std::string();
  }();
  return path.c_str();
}

constexpr const char* kToolMissing =
    "quib-pc not found: set QUIB_PC_TOOL or build it beside the test binary";

// Binary mode keeps the bytes as they are, which the comparison of pc.json before and after a
// refused edit relies on.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
  // The status as Child::wait gives it: the exit code of a normal end, or 128 plus the signal
  // number.
  int code = -1;
  std::string out;
  std::string err;
};

// A started quib-pc whose standard output and error are pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) : Child(tool_path(), args) {}
  // Runs `program`, with the variables `unset` removed from the inherited environment.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& unset = {}) {
    int out[2];
    int err[2];
    // Close-on-exec applies to these descriptors but not to the copies dup2 makes. The started
    // program therefore keeps only its standard output and error, and no other program started
    // meanwhile inherits these pipe ends.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // argv holds pointers into the strings of argv_text, so it is filled only once argv_text has
    // stopped growing. execv needs the closing null pointer.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      // This runs in the forked child, so the variables disappear for the started program while
      // the test process keeps its own environment.
      for (const auto& name : unset) unsetenv(name.c_str());
      execv(argv[0], argv.data());
      // Reached only when execv fails. 127 is the code shells use for a command that was not
      // found, and _exit skips the exit handlers and stream flushing that the forked copy of the
      // test process would otherwise run.
      _exit(127);
    }
    // The parent has to drop its copies of the write ends. While one of them is open, read never
    // reports the end of the output, and read_line and finish would block after the program has
    // exited.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    // A process nobody has waited for is killed first. A test that leaves early on a failed ASSERT
    // would otherwise block here in waitpid, for example on a hold command that runs until it is
    // killed.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output, or nothing when the output ends first.
  std::optional<std::string> read_line() {
    for (;;) {
      // The buffer is searched before the pipe is read again, because one read can bring several
      // lines or only part of one. Text after the newline stays in out_text_ for the next call or
      // for finish. A last line without a newline is not returned, but it stays in the buffer too.
      if (auto nl = out_text_.find('\n'); nl != std::string::npos) {
        std::string line = out_text_.substr(0, nl);
        out_text_.erase(0, nl + 1);
        return line;
      }
      if (!read_some(out_, out_text_)) return std::nullopt;
    }
  }

  // Reads both outputs to their end and waits for the exit.
  Outcome finish() {
    Outcome r;
    // Both pipes are drained together. Reading one to its end first could hang: the program may
    // fill the other pipe, block in its write and so never close the first.
    std::array<pollfd, 2> fds{pollfd{out_, POLLIN, 0}, pollfd{err_, POLLIN, 0}};
    std::array<bool, 2> open{true, true};
    while (open[0] || open[1]) {
      // poll skips entries with a negative descriptor and clears their revents. Without the -1, a
      // pipe that has ended would report its hang-up on every round and the loop would spin until
      // the other one ended too.
      for (std::size_t i = 0; i < 2; ++i) fds[i].fd = open[i] ? (i == 0 ? out_ : err_) : -1;
      if (poll(fds.data(), fds.size(), -1) < 0) break;
      for (std::size_t i = 0; i < 2; ++i) {
        // Any event leads to a read, not just POLLIN, because the end of a pipe can arrive as a
        // hang-up alone. The read that then returns 0 is what marks the pipe as closed.
        if (open[i] && fds[i].revents != 0) {
          open[i] = read_some(i == 0 ? out_ : err_, i == 0 ? out_text_ : err_text_);
        }
      }
    }
    // The wait comes after both outputs have ended, so the program cannot be stuck on a full pipe
    // by then. The result also contains what read_line had buffered but not handed out.
    r.code = wait();
    r.out = std::move(out_text_);
    r.err = std::move(err_text_);
    return r;
  }

  // Only sends the signal. Call wait afterwards to be sure the process is gone, and do not call
  // this after wait: a reaped pid may already belong to another process.
  void kill() { ::kill(pid_, SIGKILL); }
  int wait() {
    // The pid is waited for once, and later calls, the destructor's check included, go by the
    // stored state. A process ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    if (!reaped_) {
      waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  static bool read_some(int fd, std::string& into) {
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // The end of the output and a read error are treated alike: both end the reading.
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
  bool reaped_ = false;
  int status_ = 0;
};

// Blocks until the tool exits. A command that keeps running, such as hold on an existing file,
// needs a Child of its own.
Outcome quib_pc(const std::vector<std::string>& args) { return Child(args).finish(); }

// A file that cannot be opened reads as an empty string; no error is reported.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X's of this local string and returns a pointer into it, which path_
    // copies before the string goes away.
    std::string pattern = (fs::path(testing::TempDir()) / "quib-pc-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code, remove_all does not throw on a failure, which a destructor must not let
    // out.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class QuibPcTool : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so without the tool each test of
    // this fixture fails here with the message that names the remedy. The lookup test searches for
    // that text.
    ASSERT_STRNE(tool_path(), "") << kToolMissing;
    pc_ = (tmp_.path() / "pc").string();
  }
  // Creates the minimal PC.
  void make_pc() { ASSERT_EQ(quib_pc({"new", pc_}).code, 0); }
  // Opens the PC inside the test process, next to the tool processes that work on the same folder.
  // A failure is recorded and gives null, so callers that go on to use the result check it with an
  // ASSERT.
  std::unique_ptr<EmulatedPlatform> open() {
    auto pc = EmulatedPlatform::open(pc_);
    EXPECT_TRUE(pc.has_value());
    return pc ? std::move(*pc) : nullptr;
  }

  // gtest builds a new fixture object for each test, so each one works in a folder of its own,
  // removed with the fixture.
  TempDir tmp_;
  std::string pc_;
};

// Run by hand, without QUIB_PC_TOOL, the test binary uses the quib-pc beside it; where there is
// none, the tool's tests fail instead of being skipped.
TEST(QuibPcToolLookup, TestBinaryRunDirectlyFindsTheToolBesideItOrFails) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  // The filter picks one test of the fixture whose SetUp needs the tool. It leaves this lookup
  // test out, so the child process does not start further copies of itself.
  const std::vector<std::string> one_test{"--gtest_filter=QuibPcTool.UsageAndBadArguments"};
  Outcome beside = Child(self.string(), one_test, {"QUIB_PC_TOOL"}).finish();
  EXPECT_EQ(beside.code, 0) << beside.out;
  EXPECT_THAT(beside.out, HasSubstr("[  PASSED  ] 1 test."));
  EXPECT_THAT(beside.out, testing::Not(HasSubstr("SKIPPED")));

  // The same binary alone in a folder (a hard link: its own name there, no quib-pc beside it).
  TempDir alone;
  fs::path lonely = alone.path() / "quib_tests";
  // A symbolic link would not do: /proc/self/exe names the real file, which would lead back to the
  // folder that has quib-pc. A hard link cannot cross file systems, so a copy takes over when the
  // temporary folder is on another one, and the copy's own result is what ec holds afterwards.
  fs::create_hard_link(self, lonely, ec);
  if (ec) fs::copy_file(self, lonely, ec);
  ASSERT_FALSE(ec) << ec.message();
  Outcome missing = Child(lonely.string(), one_test, {"QUIB_PC_TOOL"}).finish();
  EXPECT_NE(missing.code, 0);
  EXPECT_THAT(missing.out, HasSubstr("quib-pc not found"));
  // The match stops before the punctuation because gtest's summary goes on differently here: "1
  // test, listed below:" for failures, but "1 test." for passes.
  EXPECT_THAT(missing.out, HasSubstr("[  FAILED  ] 1 test"));
  EXPECT_THAT(missing.out, testing::Not(HasSubstr("SKIPPED")));
}

TEST_F(QuibPcTool, UsageAndBadArguments) {
  // The PC has to exist, so that the rows below are refused for their arguments and not for a
  // missing PC.
  make_pc();
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Exit code 2 means the command line itself cannot be understood, and the usage text goes with
  // it. Among the rows, 12Q has an unknown size suffix, HKXX is not a hive, 12x is not a number,
  // and the binary value 0 is half a byte.
  const std::vector<Case> cases{
      {{}, 2},
      {{"frobnicate", pc_}, 2},
      {{"new"}, 2},
      {{"drive", pc_, "add", "D", "--kind", "floppy"}, 2},
      {{"drive", pc_, "add", "D", "--total", "12Q"}, 2},
      {{"drive", pc_, "add", "DD"}, 2},
      {{"drive", pc_, "remove", "D", "--label", "x"}, 2},
      {{"drive", pc_, "add", "D", "--present", "0"}, 2},  // only set plugs and unplugs
      {{"elevation", pc_, "maybe"}, 2},
      {{"reg", pc_, "set", "HKXX\\Software", "n", "sz", "v"}, 2},
      {{"reg", pc_, "set", "HKCU\\Software", "n", "dword", "12x"}, 2},
      {{"reg", pc_, "set", "HKCU\\Software", "n", "binary", "0"}, 2},
      {{"fail", pc_, "DeleteFile", "many"}, 2},
      {{"file", pc_, "big", "C:\\a.bin", "5Q"}, 2},
      {{"file", pc_, "small", "C:\\a.bin", "5"}, 2},
  };
  for (const Case& c : cases) {
    Outcome r = quib_pc(c.args);
    std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(r.code, c.code) << shown;
    EXPECT_THAT(r.err, HasSubstr("usage: quib-pc")) << shown;
  }

  // Help that was asked for is a result: it goes to standard output with exit code 0, while the
  // same text after a mistake goes to standard error with code 2.
  Outcome help = quib_pc({"help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, HasSubstr("usage: quib-pc"));

  // Failures that are not usage mistakes: exit code 1 and one line on standard error.
  Outcome missing = quib_pc({"path", (tmp_.path() / "nada").string(), "C:\\"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, HasSubstr("quib-pc: "));
  EXPECT_THAT(missing.err, testing::Not(HasSubstr("usage")));
  EXPECT_EQ(quib_pc({"new", pc_}).code, 1);  // already a PC there
}

TEST_F(QuibPcTool, PathIgnoresCase) {
  make_pc();
  Outcome exact = quib_pc({"path", pc_, "C:\\Users"});
  ASSERT_EQ(exact.code, 0) << exact.err;
  ASSERT_TRUE(exact.out.ends_with("\n"));
  // The tool ends its line with a newline, which must come off before the text can be used as a
  // path.
  fs::path users = exact.out.substr(0, exact.out.size() - 1);
  EXPECT_TRUE(fs::is_directory(users)) << users;

  Outcome folded = quib_pc({"path", pc_, "c:\\USERS"});
  ASSERT_EQ(folded.code, 0) << folded.err;
  // Equal output proves more than that both paths work: the tool answers with the stored spelling
  // of the folders, not with the one it was given.
  EXPECT_EQ(folded.out, exact.out);

  // A file that does not exist yet lies in the stored spelling of its folders.
  Outcome fresh = quib_pc({"path", pc_, "c:\\users\\USUARIO\\desktop\\nuevo.txt"});
  ASSERT_EQ(fresh.code, 0) << fresh.err;
  Outcome desktop = quib_pc({"path", pc_, "C:\\Users\\usuario\\Desktop"});
  fs::path fresh_path = fresh.out.substr(0, fresh.out.size() - 1);
  EXPECT_EQ(fresh_path.parent_path(), fs::path(desktop.out.substr(0, desktop.out.size() - 1)));
  EXPECT_EQ(fresh_path.filename(), "nuevo.txt");
}

TEST_F(QuibPcTool, BigFilesTakeNoRoomOnTheHost) {
  make_pc();
  const std::string file = "C:\\Users\\usuario\\Videos\\Nueva\\pelicula.mkv";
  // The test does not create the folder Nueva itself, so the command has to make the missing
  // folders of the path as well.
  Outcome made = quib_pc({"file", pc_, "big", file, "5G"});
  ASSERT_EQ(made.code, 0) << made.err;
  auto pc = open();
  ASSERT_TRUE(pc);
  auto stat = pc->files().stat(file, Follow::NoLinks);
  ASSERT_TRUE(stat);
  // 5G is 5 × 2^30 = 5368709120 bytes.
  EXPECT_EQ(stat->size, 5ull << 30);
  auto host = pc->files().host_path(file);
  ASSERT_TRUE(host);
  struct ::stat st {};
  ASSERT_EQ(::stat(host->c_str(), &st), 0);
  // st_blocks counts units of 512 bytes, so the product is the disk space in use and not the
  // file's length. A sparse file of 5 GiB stays under the limit of 1 MiB; one with its bytes
  // written out would not.
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
  // A second call on the same file sets a new size, here a smaller one. The platform opened
  // earlier sees the change, although another process made it.
  ASSERT_EQ(quib_pc({"file", pc_, "big", file, "3"}).code, 0);
  EXPECT_EQ(pc->files().stat(file, Follow::NoLinks)->size, 3u);
}

TEST_F(QuibPcTool, AttributesAndTimesAreShownAndSet) {
  make_pc();
  const std::string file = "C:\\Users\\usuario\\Documents\\a.txt";
  {
    // The inner scope closes this platform again before the tool works on the same PC.
    auto pc = open();
    ASSERT_TRUE(pc);
    ASSERT_TRUE(quib::platform::write_file(pc->files(), file, "abc"));
  }
  EXPECT_EQ(quib_pc({"attr", pc_, "c:\\users\\usuario\\documents\\A.TXT"}).out,
            "attributes 0x00000020\nreparse 0x00000000\n");
  // A cloud placeholder: offline, recalled on access, with its own reparse tag.
  Outcome cloud = quib_pc({"attr", pc_, file, "--set", "0x401020", "--reparse", "0x9000001A"});
  ASSERT_EQ(cloud.code, 0) << cloud.err;
  // The attributes come back with 0x400 on top of the 0x401020 that was asked for, now that a
  // reparse tag is set in the same call.
  EXPECT_EQ(cloud.out, "attributes 0x00401420\nreparse 0x9000001A\n");
  // Tags are not taken freely: this one is refused as a usage mistake, like a value that is not a
  // number.
  EXPECT_EQ(quib_pc({"attr", pc_, file, "--reparse", "0xA0000003"}).code, 2);
  EXPECT_EQ(quib_pc({"attr", pc_, file, "--set", "x"}).code, 2);

  // Times may carry an offset and are printed in UTC, so 05:00 at +01:00 becomes 04:00Z. The year
  // 1960 lies before 1970 and checks that times before the Unix epoch survive being stored and
  // read back.
  Outcome set = quib_pc({"times", pc_, file, "--modified", "1960-01-01T00:00:00Z", "--accessed",
                         "2025-03-01T05:00:00+01:00", "--created", "2019-03-01T10:00:00Z"});
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.out,
            "accessed 2025-03-01T04:00:00Z\nmodified 1960-01-01T00:00:00Z\n"
            "created 2019-03-01T10:00:00Z\n");
  // Without options the command only shows the times. The equal output also proves that the values
  // were stored and not merely echoed.
  EXPECT_EQ(quib_pc({"times", pc_, file}).out, set.out);
  // A date that cannot be parsed is a usage mistake, code 2; a file that does not exist is a
  // failure of a valid command, code 1.
  EXPECT_EQ(quib_pc({"times", pc_, file, "--modified", "ayer"}).code, 2);
  EXPECT_EQ(quib_pc({"times", pc_, "C:\\nada.txt"}).code, 1);

  // The property store's media dates: none until set, "none" removes one again.
  EXPECT_EQ(quib_pc({"media-date", pc_, file}).out, "taken none\nencoded none\n");
  Outcome dated = quib_pc({"media-date", pc_, file, "--taken", "2021-06-01T08:30:00+02:00",
                           "--encoded", "1999-12-31T23:59:59Z"});
  ASSERT_EQ(dated.code, 0) << dated.err;
  EXPECT_EQ(dated.out, "taken 2021-06-01T06:30:00Z\nencoded 1999-12-31T23:59:59Z\n");
  // Removing one date leaves the other. 08:30 at +02:00 still shows as 06:30Z.
  EXPECT_EQ(quib_pc({"media-date", pc_, file, "--encoded", "none"}).out,
            "taken 2021-06-01T06:30:00Z\nencoded none\n");
  EXPECT_EQ(quib_pc({"media-date", pc_, file, "--taken", "ayer"}).code, 2);
  EXPECT_EQ(quib_pc({"media-date", pc_, "C:\\nada.jpg"}).code, 1);
}

TEST_F(QuibPcTool, DrivesAreEditedInPcJson) {
  make_pc();
  // The letter is given in lower case with a colon and is stored as plain E, which the lookups
  // below use.
  ASSERT_EQ(quib_pc({"drive", pc_, "add", "e:", "--kind", "removable", "--label", "COPIA", "--fs",
                     "exFAT", "--serial", "1A2B-3C4D", "--total", "500G", "--free", "300G",
                     "--read-only", "1"})
                .code,
            0);
  {
    auto config = load_pc_config(pc_);
    ASSERT_TRUE(config.has_value());
    const auto* e = config->drive('E');
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, platform::DriveType::Removable);
    EXPECT_EQ(e->label, "COPIA");
    EXPECT_EQ(e->file_system, "exFAT");
    // The two halves of the serial, 1A2B and 3C4D, form one 32-bit number with the first half on
    // top.
    EXPECT_EQ(e->serial, 0x1A2B3C4DU);
    EXPECT_EQ(e->total_bytes, 500ULL << 30);
    EXPECT_EQ(e->free_bytes, 300ULL << 30);
    EXPECT_TRUE(e->read_only);
    EXPECT_TRUE(e->present);
    EXPECT_TRUE(fs::is_directory(platform::emulated::drive_host_root(pc_, 'E')));
  }

  ASSERT_EQ(quib_pc({"drive", pc_, "set", "E", "--present", "0", "--fail-space", "1",
                     "--fail-volume", "1", "--read-only", "0", "--label", "Otro"})
                .code,
            0);
  {
    // pc.json is loaded again for each look, because the config read earlier is a copy in memory
    // that does not follow the tool's edits.
    auto config = load_pc_config(pc_);
    ASSERT_TRUE(config.has_value());
    const auto* e = config->drive('E');
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->present);
    EXPECT_TRUE(e->fail_space_query);
    EXPECT_TRUE(e->fail_volume_query);
    EXPECT_FALSE(e->read_only);
    EXPECT_EQ(e->label, "Otro");
    EXPECT_EQ(e->serial, 0x1A2B3C4DU);  // untouched options keep their values
  }
  Outcome list = quib_pc({"drive", pc_, "list"});
  ASSERT_EQ(list.code, 0);
  EXPECT_THAT(list.out, HasSubstr("C:  fixed  NTFS"));
  EXPECT_THAT(list.out, HasSubstr("E:  removable  exFAT  1A2B-3C4D"));
  EXPECT_THAT(list.out, HasSubstr("unplugged"));

  // Sizes: plain bytes or powers of 1024.
  const std::vector<std::pair<std::string, std::uint64_t>> sizes{
      {"4096", 4096}, {"2K", 2048}, {"3M", 3ULL << 20}, {"5g", 5ULL << 30}, {"1T", 1ULL << 40}};
  for (const auto& [text, bytes] : sizes) {
    // The free bytes go to 0 in the same command because they may not exceed the total: E was
    // added with 300G free, so a total of 4096 alone would be refused.
    ASSERT_EQ(quib_pc({"drive", pc_, "set", "E", "--free", "0", "--total", text}).code, 0) << text;
    auto config = load_pc_config(pc_);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->drive('E')->total_bytes, bytes) << text;
  }

  EXPECT_EQ(quib_pc({"drive", pc_, "add", "C"}).code, 1);  // exists
  // Setting a drive that does not exist is a failure and does not add one.
  EXPECT_EQ(quib_pc({"drive", pc_, "set", "Z", "--label", "x"}).code, 1);

  ASSERT_EQ(quib_pc({"drive", pc_, "remove", "E"}).code, 0);
  auto config = load_pc_config(pc_);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->drive('E'), nullptr);
  EXPECT_NE(config->drive('C'), nullptr);
  EXPECT_TRUE(fs::is_directory(platform::emulated::drive_host_root(pc_, 'E')));  // folder kept
  EXPECT_EQ(quib_pc({"drive", pc_, "remove", "E"}).code, 1);
}

// A drive can never be set up with more free bytes than it holds: adding one, or changing its
// free or its total bytes, is refused with both numbers and leaves pc.json (and the drive
// folders) as they were.
TEST_F(QuibPcTool, FreeBytesNeverExceedTheTotal) {
  make_pc();
  // Taken from the new PC, so the expected messages follow the numbers of the minimal config
  // whatever they are.
  const std::string c_total = std::to_string(load_pc_config(pc_)->drive('C')->total_bytes);
  const std::string c_free = std::to_string(load_pc_config(pc_)->drive('C')->free_bytes);
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // what standard error says, or empty when the edit is taken
  };
  // The order matters: the two refused edits of C quote its original numbers, so the row that
  // really changes C comes last. The amounts are powers of 1024, as in 20G = 20 × 1073741824 =
  // 21474836480. Equal free and total bytes are accepted.
  const std::vector<Case> cases{
      {{"add", "F", "--free", "20G", "--total", "10G"},
       "quib-pc: F: cannot have more free bytes (21474836480) than total bytes (10737418240)\n"},
      {{"add", "G", "--total", "1G"},  // the default free bytes (64G) would exceed it
       "quib-pc: G: cannot have more free bytes (68719476736) than total bytes (1073741824)\n"},
      {{"set", "C", "--free", "2T"},
       "quib-pc: C: cannot have more free bytes (2199023255552) than total bytes (" + c_total +
           ")\n"},
      {{"set", "C", "--total", "1K"},
       "quib-pc: C: cannot have more free bytes (" + c_free + ") than total bytes (1024)\n"},
      {{"add", "H", "--free", "10G", "--total", "10G"}, ""},
      {{"set", "C", "--free", "1G", "--total", "1G"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"drive", pc_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args[2] + " " + args[3]);
    // Read again for each row, so that the edits accepted in earlier rows do not count as a
    // difference.
    const std::string before = read_text(fs::path(pc_) / "pc.json");
    Outcome outcome = quib_pc(args);
    if (!c.refusal.empty()) {
      EXPECT_EQ(outcome.code, 1);
      EXPECT_EQ(outcome.err, c.refusal);
      EXPECT_EQ(read_text(fs::path(pc_) / "pc.json"), before);
      // A refused add must not leave a folder for the drive behind either. The first character of
      // the second argument is the drive letter.
      if (c.args[0] == "add") {
        EXPECT_FALSE(fs::exists(platform::emulated::drive_host_root(pc_, c.args[1][0])));
      }
    } else {
      EXPECT_EQ(outcome.code, 0) << outcome.err;
    }
  }
  auto config = load_pc_config(pc_);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->drive('F'), nullptr);
  // The accepted rows took effect with both numbers from one command, while the refused F left no
  // entry.
  EXPECT_EQ(config->drive('H')->free_bytes, 10ULL << 30);
  EXPECT_EQ(config->drive('C')->total_bytes, 1ULL << 30);
}

TEST_F(QuibPcTool, RegistryValuesRoundTrip) {
  make_pc();
  struct Case {
    std::string name;
    std::string type;
    std::string data;
    std::string printed;
  };
  // The last column is what get prints, which can differ from the input: a dword given as 0x10
  // comes back as decimal 16, and binary data in upper case. In multi_sz the strings are separated
  // by a backslash and a zero typed as two characters, not by a NUL byte. The empty name in the
  // last row is the key's default value.
  const std::vector<Case> cases{
      {"Texto", "sz", "hola, señor", "hola, señor"},
      {"Ruta", "expand_sz", "%SystemRoot%\\System32", "%SystemRoot%\\System32"},
      {"Numero", "dword", "0x10", "16"},
      {"Grande", "qword", "5000000000", "5000000000"},
      {"Lista", "multi_sz", "uno\\0dos", "uno\\0dos"},
      {"Datos", "binary", "00ff10", "00FF10"},
      {"", "sz", "predeterminado", "predeterminado"},
  };
  for (const Case& c : cases) {
    Outcome set =
        quib_pc({"reg", pc_, "set", "HKEY_CURRENT_USER\\Software\\Quib", c.name, c.type, c.data});
    ASSERT_EQ(set.code, 0) << c.name << ": " << set.err;
    // Set and get name the same key differently, HKEY_CURRENT_USER against hkcu and Software
    // against SOFTWARE. Both forms of the hive name have to work, and case must not matter.
    Outcome get = quib_pc({"reg", pc_, "get", "hkcu\\SOFTWARE\\quib", c.name});
    ASSERT_EQ(get.code, 0) << c.name << ": " << get.err;
    EXPECT_EQ(get.out, c.printed + "\n") << c.name;
  }
  // Without a value name the whole key is listed, one value per line with its name, type and data
  // separated by tabs.
  Outcome all = quib_pc({"reg", pc_, "get", "HKCU\\Software\\Quib"});
  ASSERT_EQ(all.code, 0);
  EXPECT_THAT(all.out, HasSubstr("Numero\tdword\t16\n"));
  EXPECT_THAT(all.out, HasSubstr("Lista\tmulti_sz\tuno\\0dos\n"));
  EXPECT_THAT(all.out, HasSubstr("Datos\tbinary\t00FF10\n"));

  // What the tool wrote is what the platform reads.
  auto pc = open();
  ASSERT_NE(pc, nullptr);
  auto& reg = pc->registry();
  auto number = reg.value(Hive::CurrentUser, "Software\\Quib", "Numero");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(number->type, RegType::Dword);
  EXPECT_EQ(number->number, 16U);
  auto list = reg.value(Hive::CurrentUser, "Software\\Quib", "Lista");
  ASSERT_TRUE(list.has_value());
  EXPECT_THAT(list->strings, testing::ElementsAre("uno", "dos"));
  auto bytes = reg.value(Hive::CurrentUser, "Software\\Quib", "Datos");
  ASSERT_TRUE(bytes.has_value());
  // The length is given because the first byte is a NUL, at which a plain literal would end.
  EXPECT_EQ(bytes->bytes, std::string("\x00\xff\x10", 3));

  // The 32-bit view is a separate tree.
  ASSERT_EQ(
      quib_pc({"reg", pc_, "set", "HKLM\\SOFTWARE\\Quib", "Vista", "sz", "32", "--wow32"}).code, 0);
  // The platform was opened before the tool wrote this value, so the registry has to pick up what
  // other processes change. The value shows in the 32-bit view alone, and the native view must not
  // find it.
  EXPECT_TRUE(reg.value(Hive::LocalMachine, "SOFTWARE\\Quib", "Vista", RegView::Wow32).has_value());
  EXPECT_FALSE(reg.value(Hive::LocalMachine, "SOFTWARE\\Quib", "Vista").has_value());
  Outcome keys = quib_pc({"reg", pc_, "keys", "HKCU\\Software"});
  EXPECT_THAT(keys.out, HasSubstr("Quib\n"));

  Outcome missing = quib_pc({"reg", pc_, "get", "HKCU\\Software\\Quib", "NoExiste"});
  EXPECT_EQ(missing.code, 1);
  // Once deleted, the value is missing for get as well, which answers with code 1 like for a name
  // that never existed.
  ASSERT_EQ(quib_pc({"reg", pc_, "delete", "HKCU\\Software\\Quib", "Numero"}).code, 0);
  EXPECT_EQ(quib_pc({"reg", pc_, "get", "HKCU\\Software\\Quib", "Numero"}).code, 1);
}

TEST_F(QuibPcTool, HeldFileCannotBeDeletedUntilKilled) {
  make_pc();
  const std::string file = "C:\\Users\\usuario\\Documents\\abierto.txt";
  auto pc = open();
  ASSERT_NE(pc, nullptr);
  ASSERT_TRUE(platform::write_file(pc->files(), file, "contenido").has_value());

  // hold keeps running, so it needs a Child and not quib_pc, which would wait for its end.
  Child holder({"hold", pc_, "c:\\users\\usuario\\documents\\ABIERTO.txt"});
  // Blocks until the tool reports that it has the file. Without this the delete below could run
  // before the file is held and succeed.
  auto line = holder.read_line();
  ASSERT_TRUE(line.has_value());
  // The line repeats the path as it was typed, while the hold applies to the stored file whose
  // name differs in case.
  EXPECT_EQ(*line, "holding c:\\users\\usuario\\documents\\ABIERTO.txt");

  auto deleted = pc->files().delete_file(file);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().code, win::kSharingViolation);
  EXPECT_TRUE(pc->files().stat(file, Follow::NoLinks).has_value());

  holder.kill();
  // The signal alone is not enough: the file stays held until the process is really gone, and only
  // wait makes sure of that.
  holder.wait();
  EXPECT_TRUE(pc->files().delete_file(file).has_value());

  // With no file to hold the command ends by itself, so here quib_pc can be used.
  Outcome missing = quib_pc({"hold", pc_, "C:\\Users\\usuario\\nada.txt"});
  EXPECT_EQ(missing.code, 1);
}

TEST_F(QuibPcTool, QueuedFailuresReachTheNextProcess) {
  make_pc();
  fs::path queue = fs::path(pc_) / "state" / "failures.json";
  // The operation comes first, then how many calls shall fail, then the error code. The code may
  // be left out, in which case the queue below shows 5, and a count of 0 takes the operation out
  // of the queue again.
  ASSERT_EQ(quib_pc({"fail", pc_, "MoveFileEx", "2", "112"}).code, 0);
  ASSERT_EQ(quib_pc({"fail", pc_, "DeleteFile", "1"}).code, 0);
  ASSERT_EQ(quib_pc({"fail", pc_, "CopyFile", "3", "32"}).code, 0);
  ASSERT_EQ(quib_pc({"fail", pc_, "CopyFile", "0"}).code, 0);  // cancelled
  // Opening the PC in the tool itself leaves the queue for the next process.
  ASSERT_EQ(quib_pc({"path", pc_, "C:\\"}).code, 0);
  // Parsed documents are compared, so the order of the keys and the spacing of the file do not
  // matter. CopyFile is gone after its count of 0.
  EXPECT_EQ(nlohmann::json::parse(slurp(queue)),
            nlohmann::json::parse(R"({"MoveFileEx": {"count": 2, "code": 112},
                                      "DeleteFile": {"count": 1, "code": 5}})"));

  const std::string file = "C:\\Users\\usuario\\Desktop\\a.txt";
  auto pc = open();
  ASSERT_NE(pc, nullptr);
  ASSERT_TRUE(platform::write_file(pc->files(), file, "x").has_value());
  // The queued count of 1 is used up by this call: it fails with access denied, and the next
  // delete of the same file goes through.
  auto first = pc->files().delete_file(file);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().code, win::kAccessDenied);
  EXPECT_TRUE(pc->files().delete_file(file).has_value());

  EXPECT_EQ(quib_pc({"fail", (tmp_.path() / "nada").string(), "DeleteFile", "1"}).code, 1);
}

TEST_F(QuibPcTool, ElevationEnvironmentAndToolRules) {
  make_pc();
  ASSERT_EQ(quib_pc({"elevation", pc_, "refuse"}).code, 0);
  ASSERT_EQ(quib_pc({"env", pc_, "QUIB_PRUEBA", "uno"}).code, 0);
  // The name differs only in case, so it replaces the first variable, and the final check expects
  // the new spelling with the new value.
  ASSERT_EQ(quib_pc({"env", pc_, "quib_prueba", "dos"}).code, 0);  // same variable
  ASSERT_EQ(quib_pc({"env", pc_, "OTRA", "x"}).code, 0);
  ASSERT_EQ(quib_pc({"env", pc_, "otra"}).code, 0);  // removed
  ASSERT_EQ(quib_pc({"tool", pc_, "C:\\Windows\\System32\\schtasks.exe", "1", "--stdout", "ERROR",
                     "--args", "/Query", "/TN", "*"})
                .code,
            0);
  auto config = load_pc_config(pc_);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->elevation, platform::emulated::ElevationPolicy::Refuse);
  // The config also holds variables this test did not set. Picking out both spellings of each name
  // would show a leftover entry, such as a second QUIB_PRUEBA beside the replaced one.
  std::map<std::string, std::string> ours;
  for (const auto& [name, value] : config->environment) {
    if (name == "quib_prueba" || name == "QUIB_PRUEBA" || name == "OTRA" || name == "otra") {
      ours[name] = value;
    }
  }
  EXPECT_EQ(ours, (std::map<std::string, std::string>{{"quib_prueba", "dos"}}));
  ASSERT_FALSE(config->tools.empty());
  // A rule that is added goes to the end of the list, behind those the minimal PC starts with.
  const auto& rule = config->tools.back();
  EXPECT_EQ(rule.program, "C:\\Windows\\System32\\schtasks.exe");
  EXPECT_EQ(rule.exit_code, 1U);
  EXPECT_EQ(rule.out, "ERROR");
  EXPECT_THAT(rule.args, testing::ElementsAre("/Query", "/TN", "*"));

  ASSERT_EQ(quib_pc({"elevation", pc_, "accept"}).code, 0);
  // The config in memory is from before the last command, so it has to be loaded again.
  config = load_pc_config(pc_);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->elevation, platform::emulated::ElevationPolicy::Accept);
}

// Scheduled tasks: registered from a file, listed, shown, protected, removed, and started by
// hand, at logon or by a disk plugged in; and the notices shown.
TEST_F(QuibPcTool, TasksAndNotices) {
  make_pc();
  ASSERT_EQ(quib_pc({"drive", pc_, "add", "E:", "--kind", "removable"}).code, 0);
  // The drive starts unplugged so that setting it to present later is a real change.
  ASSERT_EQ(quib_pc({"drive", pc_, "set", "E:", "--present", "0"}).code, 0);
  // Writes a task file with nothing but the given triggers and returns its path, since the tool
  // reads definitions from a file. The stream is a temporary that closes at the end of its
  // statement, so the content is on disk before the tool starts.
  auto definition = [&](const std::string& name, const std::string& triggers) {
    fs::path file = tmp_.path() / (name + ".xml");
    std::ofstream(file) << "<Task><Triggers>" << triggers << "</Triggers></Task>";
    return file.string();
  };
  ASSERT_EQ(quib_pc({"task", pc_, "add", "Al entrar",
                     definition("logon", "<LogonTrigger><Enabled>true</Enabled></LogonTrigger>")})
                .code,
            0);
  // The subscription is an XML document stored as text inside another, hence the escaped brackets.
  // Its query names the channel and the event id 1006, the same pair that the plugged drive writes
  // to events.jsonl further down.
  ASSERT_EQ(quib_pc({"task", pc_, "add", "Disco",
                     definition("event",
                                "<EventTrigger><Subscription>&lt;QueryList&gt;&lt;Query&gt;&lt;"
                                "Select Path=\"Microsoft-Windows-Partition/Diagnostic\"&gt;*["
                                "System[(EventID=1006)]]&lt;/Select&gt;&lt;/Query&gt;&lt;/"
                                "QueryList&gt;</Subscription></EventTrigger>")})
                .code,
            0);
  fs::path bad = tmp_.path() / "mala.xml";
  // A bare ampersand is not well-formed XML. The command line itself is fine, so the refusal has
  // code 1 and not 2.
  std::ofstream(bad) << "<Task><Arguments>A & B</Arguments></Task>";
  EXPECT_EQ(quib_pc({"task", pc_, "add", "Mala", bad.string()}).code, 1);

  // Task names are matched without regard to case: "disco" protects the task that the list shows
  // as Disco.
  ASSERT_EQ(quib_pc({"task", pc_, "protect", "disco"}).code, 0);
  EXPECT_EQ(quib_pc({"task", pc_, "list"}).out, "Al entrar\tenabled\nDisco\tenabled\tprotected\n");
  EXPECT_THAT(quib_pc({"task", pc_, "show", "al entrar"}).out, HasSubstr("<LogonTrigger>"));
  EXPECT_EQ(quib_pc({"task", pc_, "logon"}).out, "started Al entrar\n");
  EXPECT_EQ(quib_pc({"task", pc_, "run", "Al entrar"}).out, "0\n");
  EXPECT_EQ(quib_pc({"task", pc_, "run", "Ninguna"}).code, 1);

  // Plugging the disk in logs its arrival, which starts the task subscribed to it; a drive that
  // was already present logs nothing.
  auto plugged = quib_pc({"drive", pc_, "set", "E:", "--present", "1"});
  EXPECT_EQ(plugged.code, 0);
  EXPECT_EQ(plugged.out, "started Disco\n");
  // The drive is already present, so nothing arrives, no event is logged and no task starts.
  EXPECT_EQ(quib_pc({"drive", pc_, "set", "E:", "--present", "1"}).out, "");
  std::ifstream events(fs::path(pc_) / "log" / "events.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(events, line));
  auto event = nlohmann::json::parse(line);
  EXPECT_EQ(event["channel"], "Microsoft-Windows-Partition/Diagnostic");
  EXPECT_EQ(event["id"], 1006);
  EXPECT_EQ(event["detail"], "E:");
  // There is no second line: of the commands that touched E: only the one that plugged it in was
  // logged.
  EXPECT_FALSE(std::getline(events, line));
  std::ifstream started(fs::path(pc_) / "log" / "tasks.jsonl");
  std::vector<std::string> triggers;
  while (std::getline(started, line)) triggers.push_back(nlohmann::json::parse(line)["trigger"]);
  // The second "run" belongs to the attempt on Ninguna. It is logged although no such task exists
  // and the command exits with 1.
  EXPECT_EQ(triggers, (std::vector<std::string>{"logon", "run", "run", "event"}));

  ASSERT_EQ(quib_pc({"task", pc_, "remove", "Al entrar"}).code, 0);
  EXPECT_EQ(quib_pc({"task", pc_, "remove", "Al entrar"}).code, 1);
  EXPECT_EQ(quib_pc({"task", pc_, "list"}).out, "Disco\tenabled\tprotected\n");

  EXPECT_EQ(quib_pc({"notices", pc_}).out, "");
  auto pc = open();
  ASSERT_TRUE(pc);
  // The notice is shown by the platform in the test process and read back by the tool in another,
  // so it has to pass through the PC's folder.
  ASSERT_TRUE(pc->notifications().show("app.quib.desktop", "<toast/>"));
  EXPECT_THAT(quib_pc({"notices", pc_}).out, HasSubstr("\"aumid\":\"app.quib.desktop\""));
}

// Store packages as the package manager of the PC lists them, and a listing made to fail.
TEST_F(QuibPcTool, StorePackagesAreAddedRemovedAndFailed) {
  make_pc();
  ASSERT_EQ(quib_pc({"store", pc_, "add", "Calc", "--display-name", "Calculadora"}).code, 0);
  ASSERT_EQ(quib_pc({"store", pc_, "add", "Dev", "--signature", "Developer"}).code, 0);
  // Adding a name that is there already replaces the whole package. The earlier display name is
  // lost and the name itself takes its place, which the check below relies on.
  ASSERT_EQ(quib_pc({"store", pc_, "add", "Calc", "--path", "D:\\Apps\\Calc"}).code, 0);
  EXPECT_EQ(quib_pc({"store", pc_, "add", "X", "--signature", "Otra"}).code, 2);
  EXPECT_EQ(quib_pc({"store", pc_, "remove", "Nada"}).code, 1);
  ASSERT_EQ(quib_pc({"store", pc_, "remove", "Dev"}).code, 0);
  {
    auto pc = open();
    ASSERT_TRUE(pc);
    auto packages = pc->store_packages().find_packages();
    ASSERT_TRUE(packages);
    ASSERT_EQ(packages->size(), 1u);
    // The tool builds the family name from the short name by appending an underscore and a fixed
    // publisher part.
    EXPECT_EQ((*packages)[0].id->family_name, "Calc_8wekyb3d8bbwe");
    EXPECT_EQ((*packages)[0].display_name, "Calc");  // the replacement has no display name option
    EXPECT_EQ((*packages)[0].installed_path, "D:\\Apps\\Calc");
  }
  // The failure is kept with the PC, so a platform opened afterwards reports it, until the code 0
  // clears it.
  ASSERT_EQ(quib_pc({"store", pc_, "fail", "0x80070005"}).code, 0);
  EXPECT_EQ(open()->store_packages().find_packages().error().code, 0x80070005u);
  ASSERT_EQ(quib_pc({"store", pc_, "fail", "0"}).code, 0);
  EXPECT_TRUE(open()->store_packages().find_packages());
}

// Physical disks of state/disks.json: added with their defaults, changed option by option,
// replaced by number and removed; bad values change nothing.
TEST_F(QuibPcTool, DisksAreAddedSetAndRemoved) {
  make_pc();
  // Letters are accepted in either case, with or without a colon: "C,d:" is stored as "C:" and
  // "D:".
  ASSERT_EQ(quib_pc({"disk", pc_, "add", "0", "Samsung SSD", "--letters", "C,d:"}).code, 0);
  ASSERT_EQ(quib_pc({"disk", pc_, "add", "1", "WDC WD10", "--media", "HDD"}).code, 0);
  ASSERT_EQ(quib_pc({"disk", pc_, "add", "2", "USB"}).code, 0);
  ASSERT_EQ(quib_pc({"disk", pc_, "set", "1", "--health", "Warning", "--operational", "Degraded,Predictive Failure",
                     "--temperature", "61.7", "--read-errors", "5", "--predict-failure", "1", "--pnp-id", "SCSI\\X"}).code,
            0);
  // The word none turns a number back to null. Options that are not named, such as the health set
  // just before, keep their values.
  ASSERT_EQ(quib_pc({"disk", pc_, "set", "1", "--read-errors", "none", "--name", "WDC Blue"}).code, 0);
  ASSERT_EQ(quib_pc({"disk", pc_, "remove", "2"}).code, 0);
  // Taken after the last good command. The failing ones below must leave these bytes unchanged,
  // whether they end with code 2 or 1.
  const std::string before = slurp(fs::path(pc_) / "state" / "disks.json");
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"disk", pc_, "set", "1", "--wear", "mucho"},
           {"disk", pc_, "set", "1", "--predict-failure", "si"},
           {"disk", pc_, "set", "1", "--letters", "CC"},
           {"disk", pc_, "add", "x", "Otro"},
           {"disk", pc_, "add", "3"},
           {"disk", pc_, "mount", "1"}}) {
    EXPECT_EQ(quib_pc(bad).code, 2) << bad[3];
  }
  // The command is well formed but there is no disk 7, so it fails with code 1 and does not create
  // the disk.
  EXPECT_EQ(quib_pc({"disk", pc_, "set", "7", "--wear", "1"}).code, 1);
  EXPECT_EQ(quib_pc({"disk", pc_, "remove", "2"}).code, 1);
  EXPECT_EQ(slurp(fs::path(pc_) / "state" / "disks.json"), before);

  const auto doc = nlohmann::json::parse(before);
  // Disk 0 shows the defaults of an add: an SSD in good health, no readings, no predicted failure.
  // Disk 1 shows what its two set commands left, with the operational states split at the comma.
  EXPECT_EQ(doc["disks"], nlohmann::json::parse(R"([
      {"number": 0, "name": "Samsung SSD", "media": "SSD", "health": "Healthy", "operational": ["OK"],
       "pnpId": "SCSI\\DISK&VEN_QUIB&PROD_DISCO\\4&0&0&000000", "letters": ["C:", "D:"],
       "temperature": null, "wear": null, "readErrors": null, "powerOnHours": null, "predictFailure": false},
      {"number": 1, "name": "WDC Blue", "media": "HDD", "health": "Warning", "operational": ["Degraded", "Predictive Failure"],
       "pnpId": "SCSI\\X", "letters": [],
       "temperature": 61.7, "wear": null, "readErrors": null, "powerOnHours": null, "predictFailure": true}])"));
  // Adding with a number in use replaces that disk and does not merge with it: there are still two
  // disks, and the predicted failure of the old one is back to its default.
  ASSERT_EQ(quib_pc({"disk", pc_, "add", "1", "Nuevo"}).code, 0);
  const auto replaced = nlohmann::json::parse(slurp(fs::path(pc_) / "state" / "disks.json"));
  ASSERT_EQ(replaced["disks"].size(), 2u);
  EXPECT_EQ(replaced["disks"][1]["name"], "Nuevo");
  EXPECT_EQ(replaced["disks"][1]["predictFailure"], false);
}

// Processes of the snapshot: one with an image path, one that cannot be opened, one ended.
TEST_F(QuibPcTool, ProcessesAreAddedAndRemoved) {
  make_pc();
  ASSERT_EQ(quib_pc({"proc", pc_, "add", "700", "tool.exe", "--path", "D:\\Tool\\tool.exe"}).code, 0);
  ASSERT_EQ(quib_pc({"proc", pc_, "add", "701", "secret.exe"}).code, 0);
  ASSERT_EQ(quib_pc({"proc", pc_, "add", "702", "gone.exe"}).code, 0);
  ASSERT_EQ(quib_pc({"proc", pc_, "remove", "702"}).code, 0);
  EXPECT_EQ(quib_pc({"proc", pc_, "remove", "702"}).code, 1);
  EXPECT_EQ(quib_pc({"proc", pc_, "add", "x", "a.exe"}).code, 2);
  auto pc = open();
  ASSERT_TRUE(pc);
  auto snapshot = pc->processes().snapshot();
  // The indexes below need two entries; the snapshot may hold more. The added processes are
  // expected first, in the order they were added.
  ASSERT_GE(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].pid, 700u);
  EXPECT_EQ(snapshot[0].path, "D:\\Tool\\tool.exe");
  EXPECT_EQ(snapshot[1].image_name, "secret.exe");
  // A process added without a path appears in the snapshot with an empty one, which stands for a
  // process that cannot be opened.
  EXPECT_EQ(snapshot[1].path, "");
  for (const auto& process : snapshot) EXPECT_NE(process.pid, 702u);
}

// A cleaner's rule: a negative exit code as Windows keeps it, and the free space it leaves.
TEST_F(QuibPcTool, ToolRulesTakeNegativeExitCodesAndTheFreeSpaceTheyLeave) {
  make_pc();
  const std::string dism = "C:\\Windows\\System32\\dism.exe";
  // Exit codes are kept as unsigned 32-bit numbers, so -1 is stored as 0xFFFFFFFF.
  ASSERT_EQ(quib_pc({"tool", pc_, dism, "-1", "--free-after", "c=40G", "--args", "/Online", "**"})
                .code,
            0);
  ASSERT_EQ(quib_pc({"tool", pc_, dism, "-2147483648"}).code, 0);
  // The range ends at -2147483648, stored as 0x80000000; one less is refused. So are a lone minus
  // sign and a negative number in hexadecimal.
  for (const char* bad : {"-2147483649", "-", "-0x1"}) {
    EXPECT_EQ(quib_pc({"tool", pc_, dism, bad}).code, 2) << bad;
  }
  // The form is a drive letter, an equals sign and a size. Each of these lacks one part: no equals
  // sign, no letter, no size, and a digit where the letter belongs.
  for (const char* bad : {"C40G", "=40G", "C=", "1=40G"}) {
    EXPECT_EQ(quib_pc({"tool", pc_, dism, "0", "--free-after", bad}).code, 2) << bad;
  }
  auto config = load_pc_config(pc_);
  ASSERT_TRUE(config.has_value());
  // The minimal PC answers cmd /C ver and rundll32 before the rules added here.
  const std::size_t base = platform::emulated::minimal_pc_config().tools.size();
  ASSERT_EQ(config->tools.size(), base + 2U);
  // The two rules follow those of the minimal PC in the order they were added, so their indexes
  // are counted from its number of rules and do not depend on what that is.
  EXPECT_EQ(config->tools[base].exit_code, 0xFFFFFFFFU);
  EXPECT_EQ(config->tools[base].free_bytes_after,
            (std::map<char, std::uint64_t>{{'C', 40ULL << 30}}));
  EXPECT_EQ(config->tools[base + 1].exit_code, 0x80000000U);
  EXPECT_TRUE(config->tools[base + 1].free_bytes_after.empty());
}

TEST_F(QuibPcTool, ToolRulesTakeEffectsAndHowTheToolRuns) {
  make_pc();
  const std::string unins = "C:\\Program Files\\Foo\\unins000.exe";
  // The raw string holds JSON, where each backslash of a path is doubled. The {1} is stored as it
  // stands and filled in when the rule answers, with the text that the star in the arguments
  // matched.
  const std::string effects =
      R"([{"deleteKey": "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{1}"},
          {"remove": "C:\\Program Files\\Foo"},
          {"setValue": "HKLM\\Software\\Foo", "name": "N", "type": "REG_DWORD", "data": "2"},
          {"writeFile": "C:\\x.txt", "text": "{1}"}])";
  ASSERT_EQ(quib_pc({"tool", pc_, unins, "0", "--effects", effects, "--no-process", "--args",
                     "/KEY=*"})
                .code,
            0);
  ASSERT_EQ(quib_pc({"tool", pc_, unins, "0", "--keeps-running"}).code, 0);
  // In turn: an object where a list is needed, an effect of unknown name, a path that is not a
  // string, two effects in one object, and JSON that breaks off.
  for (const char* bad : {"{}", "[{\"borrar\": \"C:\\\\x\"}]", "[{\"remove\": 1}]",
                          "[{\"remove\": \"C:\\\\x\", \"makeFolder\": \"C:\\\\y\"}]", "["}) {
    EXPECT_EQ(quib_pc({"tool", pc_, unins, "0", "--effects", bad}).code, 2) << bad;
  }
  auto config = load_pc_config(pc_);
  ASSERT_TRUE(config.has_value());
  // The minimal PC answers cmd /C ver and rundll32 before the rules added here.
  const std::size_t base = platform::emulated::minimal_pc_config().tools.size();
  ASSERT_EQ(config->tools.size(), base + 2U);
  using platform::emulated::EffectKind;
  using platform::emulated::ToolEffect;
  // Fields that an effect does not use still have values to compare: an empty name, the type
  // REG_SZ and empty data. For WriteFile the text is in the data field.
  EXPECT_EQ(config->tools[base].effects,
            (std::vector<ToolEffect>{
                {EffectKind::DeleteKey,
                 "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{1}", "", "REG_SZ", ""},
                {EffectKind::Remove, "C:\\Program Files\\Foo", "", "REG_SZ", ""},
                {EffectKind::SetValue, "HKLM\\Software\\Foo", "N", "REG_DWORD", "2"},
                {EffectKind::WriteFile, "C:\\x.txt", "", "REG_SZ", "{1}"}}));
  EXPECT_TRUE(config->tools[base].no_process);
  EXPECT_FALSE(config->tools[base].keeps_running);
  EXPECT_TRUE(config->tools[base + 1].keeps_running);
  EXPECT_TRUE(config->tools[base + 1].effects.empty());

  // The effects are applied when the rule answers.
  auto pc = open();
  ASSERT_TRUE(pc);
  ASSERT_TRUE(pc->registry().set_value(
      Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo",
      "DisplayName", platform::RegValue::sz("Foo")));
  // The arguments fit the first rule's /KEY=* and the star takes "Foo". The key deleted below is
  // therefore the one ending in Foo, created just above.
  auto code = pc->processes().shell_open_and_wait(unins, "/KEY=Foo");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0U);
  EXPECT_FALSE(pc->registry().key_exists(
      Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo"));
  // The data was given as the text "2" and is stored as a number because of the type REG_DWORD.
  EXPECT_EQ(pc->registry().value(Hive::LocalMachine, "Software\\Foo", "N"),
            platform::RegValue::dword(2));
  EXPECT_EQ(read_text(*pc->files().host_path("C:\\x.txt")), "Foo");
}

TEST_F(QuibPcTool, LogPrintsTheLogFiles) {
  make_pc();
  fs::create_directories(fs::path(pc_) / "log");
  std::ofstream(fs::path(pc_) / "log" / "tools.jsonl") << "{\"program\":\"a\"}\n";
  std::ofstream(fs::path(pc_) / "log" / "elevated.jsonl") << "{\"program\":\"b\"}\n";
  Outcome all = quib_pc({"log", pc_});
  ASSERT_EQ(all.code, 0);
  // The files come in the order of their names, elevated before tools, although they were written
  // the other way round. Each gets a heading when all are printed; a single log asked for by name
  // is printed without one.
  EXPECT_EQ(
      all.out,
      "==> elevated.jsonl <==\n{\"program\":\"b\"}\n==> tools.jsonl <==\n{\"program\":\"a\"}\n");
  Outcome one = quib_pc({"log", pc_, "tools"});
  ASSERT_EQ(one.code, 0);
  EXPECT_EQ(one.out, "{\"program\":\"a\"}\n");
  // The extension is optional, as "tools" above shows. A log that does not exist gives code 1,
  // while a name that leads out of the log folder is refused as a usage mistake.
  EXPECT_EQ(quib_pc({"log", pc_, "nada.jsonl"}).code, 1);
  EXPECT_EQ(quib_pc({"log", pc_, "../pc.json"}).code, 2);
}

// ---------------------------------------------------------------------------------------------
// The demo PC

std::uint32_t crc32(std::string_view data) {
  // The bitwise CRC-32 that PNG uses, lowest bit first. The register starts with all bits set,
  // takes each byte into its low eight bits, shifts eight times and is inverted at the end.
  // 0xEDB88320 is the usual polynomial with its bits reversed. The cast keeps bytes above 0x7F
  // from being sign-extended into the upper bits.
  std::uint32_t crc = 0xFFFFFFFFU;
  for (char ch : data) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// The bytes 00 00 01 00 give 256. There is no check of the length, so callers make sure that four
// bytes follow the position.
std::uint32_t be32(std::string_view d, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i]));
  };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}
// The low byte comes first: 34 12 gives 0x1234. As in be32, the caller answers for the range.
std::uint32_t le16(std::string_view d, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8);
}
std::uint32_t le32(std::string_view d, std::size_t at) {
  return le16(d, at) | (le16(d, at + 2) << 16);
}

// The Exif block of a JPEG (the TIFF data after "Exif\0\0"), after checking the marker
// structure from SOI through the scan to EOI.
std::optional<std::string> jpeg_exif(const std::string& d) {
  // The length is tested first because the last comparison subtracts 2 from the size, which would
  // wrap around for a shorter string.
  if (d.size() < 4 || d.substr(0, 2) != "\xFF\xD8" || d.substr(d.size() - 2) != "\xFF\xD9") {
    return std::nullopt;
  }
  // An empty string means a well-formed JPEG without an Exif block, nothing at all means a
  // malformed one. The check of the messaging app's photo depends on the difference.
  std::optional<std::string> exif = std::string();
  bool frame = false;
  // The position is always at the 0xFF of a marker. The two length bytes after it count themselves
  // but not the marker: FF E1 00 10 is a segment of length 16 with a body of 14 bytes from pos +
  // 4, and the next marker is at pos + 18.
  for (std::size_t pos = 2; pos + 4 <= d.size();) {
    if (static_cast<unsigned char>(d[pos]) != 0xFF) return std::nullopt;
    auto marker = static_cast<unsigned char>(d[pos + 1]);
    std::size_t length = (be32(d, pos) & 0xFFFF);
    // A length below 2 is impossible and would make the subtraction on the next line wrap around.
    if (length < 2 || pos + 2 + length > d.size()) return std::nullopt;
    std::string body = d.substr(pos + 4, length - 2);
    // The six characters include two NULs, so the length has to be given; without it the prefix
    // would end after "Exif".
    if (marker == 0xE1 && body.starts_with(std::string("Exif\0\0", 6))) exif = body.substr(6);
    if (marker == 0xC0) frame = true;
    // The scan header ends the walk, since the compressed data behind it is not divided into
    // segments with lengths. A baseline frame header, 0xC0, must have come first.
    if (marker == 0xDA) return frame ? exif : std::nullopt;
    pos += 2 + length;
  }
  return std::nullopt;
}

// An ASCII value or the offset held by `tag` in the little-endian TIFF IFD at `ifd`.
std::optional<std::string> tiff_ascii(const std::string& tiff, std::size_t ifd, std::uint32_t tag) {
  if (ifd + 2 > tiff.size()) return std::nullopt;
  std::uint32_t count = le16(tiff, ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    // A directory is a two-byte count followed by entries of 12 bytes: tag at 0, type at 2, count
    // at 4, value or offset at 8. With the directory at 8, its second entry starts at 8 + 2 + 12 =
    // 22.
    std::size_t e = ifd + 2 + 12 * i;
    if (e + 12 > tiff.size()) return std::nullopt;
    if (le16(tiff, e) != tag) continue;
    std::uint32_t n = le32(tiff, e + 4);
    // Text of up to four bytes, NUL included, is stored in the entry itself; longer text lies at
    // the offset the entry gives. "samsung" counts 8 with its NUL, so it is read from the offset
    // and returned with 7 characters.
    std::size_t at = n <= 4 ? e + 8 : le32(tiff, e + 8);
    // Type 4 is a 32-bit number. It is returned as decimal text so that one function serves both
    // kinds, and the callers turn the offset of the Exif directory back with stoul.
    if (le16(tiff, e + 2) == 4) return std::to_string(le32(tiff, e + 8));
    if (at + n > tiff.size() || n == 0) return std::nullopt;
    return tiff.substr(at, n - 1);  // without the terminating NUL
  }
  return std::nullopt;
}

struct PngInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;  // the decompressed IDAT data
};

// Checks the signature, every chunk's CRC and the zlib stream of stored blocks.
std::optional<PngInfo> read_png(const std::string& d) {
  if (!d.starts_with(std::string("\x89PNG\r\n\x1a\n", 8))) return std::nullopt;
  PngInfo info;
  std::string idat;
  bool ended = false;
  for (std::size_t pos = 8; pos < d.size() && !ended;) {
    // A chunk has 12 bytes besides its data: four of length, four of type and four of CRC. The 13
    // bytes of IHDR make 25, so the second chunk starts at 8 + 25 = 33.
    if (pos + 12 > d.size()) return std::nullopt;
    std::uint32_t length = be32(d, pos);
    if (pos + 12 + length > d.size()) return std::nullopt;
    std::string type = d.substr(pos + 4, 4);
    // The CRC covers the type and the data but not the length field.
    if (crc32(std::string_view(d).substr(pos + 4, 4 + length)) != be32(d, pos + 8 + length)) {
      return std::nullopt;
    }
    // Only the first chunk starts at 8, right after the signature. It has to be the header, whose
    // data begins with the width and the height.
    if (pos == 8) {
      if (type != "IHDR" || length != 13) return std::nullopt;
      info.width = be32(d, pos + 8);
      info.height = be32(d, pos + 12);
    }
    // An image may split its data over several IDAT chunks, and only the joined pieces form the
    // zlib stream.
    if (type == "IDAT") idat += d.substr(pos + 8, length);
    ended = type == "IEND";
    pos += 12 + length;
  }
  // Two bytes of zlib header and four of checksum are the least the stream can have. The header
  // read as one number must be a multiple of 31: 78 01 is 30721 = 31 × 991.
  if (!ended || idat.size() < 6 || (be32(idat, 0) >> 16) % 31 != 0) return std::nullopt;
  for (std::size_t pos = 2;;) {
    if (pos + 5 > idat.size()) return std::nullopt;
    auto header = static_cast<unsigned char>(idat[pos]);
    if ((header & 0x06) != 0) return std::nullopt;  // only stored blocks are expected
    // A stored block has one header byte, its length, the complement of that length and the bytes
    // themselves. A length of 5 reads 05 00 FA FF, and 0x0005 xor 0xFFFA gives 0xFFFF.
    std::uint32_t n = le16(idat, pos + 1);
    if ((n ^ le16(idat, pos + 3)) != 0xFFFF || pos + 5 + n > idat.size()) return std::nullopt;
    info.pixels += idat.substr(pos + 5, n);
    pos += 5 + n;
    // The lowest bit of the header marks the last block; without it another must follow, and
    // running out of data is an error.
    if ((header & 1) != 0) break;
  }
  return info;
}

const std::string kProfile = "C:\\Users\\usuario";

// The demo PC is created once and shared by the tests of this suite, which only read it, so their
// order does not matter. Keep it that way: a test that changed it would affect those after it.
class DemoPc : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves without a failure of its own, because SetUp then fails each test with the message
    // about the missing tool.
    if (*tool_path() == '\0') return;
    dir_ = std::make_unique<TempDir>();
    Outcome r = quib_pc({"demo", (dir_->path() / "demo").string()});
    // A failure here leaves pc_ null, and SetUp turns that into a failure of each test before its
    // body can use the pointer.
    ASSERT_EQ(r.code, 0) << r.err;
    auto pc = EmulatedPlatform::open(dir_->path() / "demo");
    ASSERT_TRUE(pc.has_value());
    pc_ = std::move(*pc);
  }
  static void TearDownTestSuite() {
    // The platform goes first, while the folder it works on still exists.
    pc_.reset();
    dir_.reset();
  }
  void SetUp() override {
    ASSERT_STRNE(tool_path(), "") << kToolMissing;
    ASSERT_NE(pc_, nullptr);
  }
  static fs::path dir() { return dir_->path() / "demo"; }
  static std::string read(const std::string& path) {
    auto data = platform::read_file(pc_->files(), path);
    // A failed read is recorded and gives an empty string, so the test runs on; checks that
    // compare contents see that empty string.
    EXPECT_TRUE(data.has_value()) << path;
    return data ? *data : std::string();
  }
  static std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    auto entries = pc_->files().list(folder);
    EXPECT_TRUE(entries.has_value()) << folder;
    if (entries) {
      for (const auto& e : *entries) out.push_back(e.name);
    }
    return out;
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<EmulatedPlatform> pc_;
};

std::unique_ptr<TempDir> DemoPc::dir_;
std::unique_ptr<EmulatedPlatform> DemoPc::pc_;

TEST_F(DemoPc, DrivesAndFolders) {
  auto config = load_pc_config(dir());
  ASSERT_TRUE(config.has_value());
  const auto* d = config->drive('D');
  const auto* e = config->drive('E');
  ASSERT_NE(d, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(d->type, platform::DriveType::Fixed);
  EXPECT_EQ(d->label, "Datos");
  EXPECT_EQ(d->file_system, "NTFS");
  EXPECT_EQ(d->free_bytes, 600ULL << 30);
  EXPECT_GT(d->total_bytes, d->free_bytes);
  EXPECT_EQ(e->type, platform::DriveType::Removable);
  EXPECT_EQ(e->label, "COPIA");
  EXPECT_EQ(e->file_system, "exFAT");
  EXPECT_FALSE(e->present);
  // A set drops duplicates, so equal sizes mean that no two drives share a serial number.
  std::set<std::uint32_t> serials;
  for (const auto& drive : config->drives) serials.insert(drive.serial);
  EXPECT_EQ(serials.size(), config->drives.size());

  // The recycle bin keeps a folder per user, named by the user's SID, so the name is asked of the
  // platform.
  std::string sid = pc_->processes().current_user_sid();
  for (const std::string& folder :
       {kProfile + "\\Pictures\\Camera Roll", kProfile + "\\Pictures\\Screenshots",
        kProfile + "\\Pictures\\Boda Laura y Javi", kProfile + "\\Downloads",
        kProfile + "\\Documents\\Copias", kProfile + "\\Desktop", kProfile + "\\Videos",
        kProfile + "\\AppData\\Local\\Temp", std::string("D:\\Fotos"),
        std::string("D:\\Respaldo viejo\\Fotos móvil"), "C:\\$Recycle.Bin\\" + sid,
        std::string("C:\\Program Files\\Mozilla Firefox"),
        std::string("C:\\Program Files (x86)\\Steam"), kProfile + "\\AppData\\Roaming\\Spotify"}) {
    auto st = pc_->files().stat(folder, Follow::NoLinks);
    ASSERT_TRUE(st.has_value()) << folder;
    EXPECT_TRUE(st->is_directory()) << folder;
  }
  auto bin = pc_->files().stat("C:\\$Recycle.Bin", Follow::NoLinks);
  ASSERT_TRUE(bin.has_value());
  // The mask leaves just the two bits of interest: both must be set, and other attributes are
  // free.
  EXPECT_EQ(bin->attributes & (platform::attr::kHidden | platform::attr::kSystem),
            platform::attr::kHidden | platform::attr::kSystem);
  EXPECT_THAT(names(kProfile + "\\Downloads"),
              testing::IsSupersetOf({"setup_programa_2.1.exe", "factura_marzo.pdf",
                                     "presentacion.pptx", "fotos_cumple.zip"}));
}

TEST_F(DemoPc, PhotosCarryTheirCaptureDates) {
  const std::string photo = kProfile + "\\Pictures\\Camera Roll\\IMG_20230714_183012.jpg";
  std::string data = read(photo);
  ASSERT_TRUE(data.starts_with("\xFF\xD8"));
  auto exif = jpeg_exif(data);
  ASSERT_TRUE(exif.has_value());
  // The TIFF header of little-endian data: "II", then 42, which is the character *, and a zero
  // byte. The length is given because of that last NUL.
  ASSERT_TRUE(exif->starts_with(std::string("II*\0", 4)));
  // The first directory is read at offset 8, right behind the eight bytes of the TIFF header.
  EXPECT_EQ(tiff_ascii(*exif, 8, 0x010F), "samsung");
  EXPECT_EQ(tiff_ascii(*exif, 8, 0x0110), "SM-G991B");
  auto exif_ifd = tiff_ascii(*exif, 8, 0x8769);
  ASSERT_TRUE(exif_ifd.has_value());
  // The capture time is not in the first directory but in the Exif directory, whose offset tag
  // 0x8769 holds. It is wall-clock time, without a zone.
  EXPECT_EQ(tiff_ascii(*exif, std::stoul(*exif_ifd), 0x9003), "2023:07:14 18:30:12");

  // Madrid is two hours ahead of UTC in July: the file time is the capture time.
  auto st = pc_->files().stat(photo, Follow::NoLinks);
  ASSERT_TRUE(st.has_value());
  using namespace std::chrono;
  // 18:30:12 in Madrid's summer time less two hours is 16:30:12 UTC. The file time is cut to
  // seconds because its type is finer than that.
  EXPECT_EQ(time_point_cast<seconds>(st->modified),
            sys_days{2023y / July / 14} + 16h + 30min + 12s);

  // Every photo is a well-formed JPEG, and no two photos of the camera roll are the same.
  std::set<std::string> contents;
  std::vector<std::string> roll = names(kProfile + "\\Pictures\\Camera Roll");
  int jpegs = 0;
  for (const auto& name : roll) {
    // The camera roll also holds videos, which have no Exif block and are left out of the count.
    if (!name.ends_with(".jpg")) continue;
    ++jpegs;
    std::string bytes = read(kProfile + "\\Pictures\\Camera Roll\\" + name);
    auto photo_exif = jpeg_exif(bytes);
    ASSERT_TRUE(photo_exif.has_value()) << name;
    auto ifd = tiff_ascii(*photo_exif, 8, 0x8769);
    ASSERT_TRUE(ifd.has_value()) << name;
    auto taken = tiff_ascii(*photo_exif, std::stoul(*ifd), 0x9003);
    ASSERT_TRUE(taken.has_value()) << name;
    // IMG_YYYYMMDD_HHMMSS.jpg names the capture time.
    EXPECT_EQ(taken->substr(0, 4) + taken->substr(5, 2) + taken->substr(8, 2), name.substr(4, 8));
    contents.insert(bytes);
  }
  EXPECT_GE(jpegs, 10);
  // Identical photos would fall together in the set and make it smaller than the number of files.
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(jpegs));

  // Photos sent through a messaging app have no Exif block.
  auto whatsapp =
      jpeg_exif(read(kProfile + "\\Pictures\\WhatsApp Image 2024-02-11 at 10.15.32.jpeg"));
  ASSERT_TRUE(whatsapp.has_value());
  EXPECT_EQ(*whatsapp, "");
}

// The demo's times are wall-clock times of the PC: a PC in another time zone gets the same photos
// at other instants, and phones record that zone's offset of the capture time.
TEST(DemoPcTimeZone, CaptureTimesAreWallClockTimesOfThePcsZone) {
  using namespace std::chrono;
  struct Case {
    const char* zone;
    const char* photo;  // in the camera roll
    sys_seconds utc;
    const char* offset;  // Exif's OffsetTime
  };
  const auto july = sys_days{2023y / July / 14};
  const auto christmas = sys_days{2024y / December / 25};
  // Each row takes the wall-clock time in the photo's name less the zone's offset on that day:
  // 18:30:12 at -04:00 is 22:30:12 UTC, and 14:22:08 at +05:30 is 08:52:08. July and December
  // differ for Madrid and New York because of summer time; Kolkata has none, and its offset
  // includes half an hour.
  const Case cases[] = {
      {"Europe/Madrid", "IMG_20230714_183012.jpg", july + 16h + 30min + 12s, "+02:00"},
      {"Europe/Madrid", "IMG_20241225_142208.jpg", christmas + 13h + 22min + 8s, "+01:00"},
      {"America/New_York", "IMG_20230714_183012.jpg", july + 22h + 30min + 12s, "-04:00"},
      {"America/New_York", "IMG_20241225_142208.jpg", christmas + 19h + 22min + 8s, "-05:00"},
      {"Asia/Kolkata", "IMG_20230714_183012.jpg", july + 13h + 0min + 12s, "+05:30"},
      {"Asia/Kolkata", "IMG_20241225_142208.jpg", christmas + 8h + 52min + 8s, "+05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.photo);
    TempDir tmp;
    auto config = platform::emulated::demo_pc_config();
    config.time_zone = c.zone;
    // The PC is created by the library inside the test process, so this test needs no quib-pc. The
    // contents are written only after the PC is open, since they go through the platform.
    ASSERT_TRUE(platform::emulated::create_pc(tmp.path() / "pc", config));
    auto pc = EmulatedPlatform::open(tmp.path() / "pc");
    ASSERT_TRUE(pc);
    ASSERT_TRUE(platform::emulated::write_demo_contents(**pc));
    const std::string path = kProfile + "\\Pictures\\Camera Roll\\" + c.photo;
    auto st = (*pc)->files().stat(path, Follow::NoLinks);
    ASSERT_TRUE(st);
    EXPECT_EQ(time_point_cast<seconds>(st->modified), c.utc);
    // A failed read becomes an empty string, which jpeg_exif rejects, so the next assertion
    // catches it.
    auto exif = jpeg_exif(platform::read_file((*pc)->files(), path).value_or(""));
    ASSERT_TRUE(exif.has_value());
    auto exif_ifd = tiff_ascii(*exif, 8, 0x8769);
    ASSERT_TRUE(exif_ifd.has_value());
    EXPECT_EQ(tiff_ascii(*exif, std::stoul(*exif_ifd), 0x9011), c.offset);
  }
}

// The demo's profile is recorded as Windows records every profile, so that what reads the user's
// folders from the registry (the recognition scan, the programs' cleanup) finds them.
TEST_F(DemoPc, TheUserShellFoldersNameTheProfilesFolders) {
  // The registry's names differ from those of the folders: Documents is recorded as Personal, and
  // Downloads under its GUID alone.
  const std::pair<const char*, const char*> folders[] = {
      {"Desktop", "Desktop"},         {"Personal", "Documents"},
      {"My Pictures", "Pictures"},    {"My Video", "Videos"},
      {"My Music", "Music"},          {"{374DE290-123F-4565-9164-39C4925E467B}", "Downloads"},
  };
  for (const auto& [name, folder] : folders) {
    SCOPED_TRACE(name);
    auto value = pc_->registry().value(
        platform::Hive::CurrentUser,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", name);
    ASSERT_TRUE(value.has_value());
    // The values are of the expandable type, so the text has to go through the PC's environment
    // before it is a path.
    EXPECT_EQ(value->type, platform::RegType::ExpandSz);
    const std::string path = pc_->env().expand_strings(value->text);
    EXPECT_EQ(path, kProfile + "\\" + folder);
    EXPECT_TRUE(pc_->files().stat(path, Follow::NoLinks).has_value());
  }
}

// Explorer's folder types of pictures and videos, which every Windows has and the date sort of
// each real-mode pass starts from.
TEST_F(DemoPc, ExplorersFolderTypesAreThere) {
  for (const char* id : {"{B3690E58-E961-423B-B687-386EBFD83239}", "{5FA96407-7E77-483C-AC93-691D05850DE8}"}) {
    SCOPED_TRACE(id);
    const std::string views =
        std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FolderTypes\\") + id + "\\TopViews";
    auto subkeys = pc_->registry().subkeys(platform::Hive::LocalMachine, views);
    ASSERT_TRUE(subkeys.has_value());
    // The type must have exactly one view, whose name is taken from the listing and not written
    // down here, so the test does not depend on it.
    ASSERT_EQ(subkeys->size(), 1u);
    EXPECT_TRUE(pc_->registry().value(platform::Hive::LocalMachine, views + "\\" + subkeys->front(), "SortByList"));
  }
}

TEST_F(DemoPc, ScreenshotsAreValidPngs) {
  const std::string folder = kProfile + "\\Pictures\\Screenshots";
  std::vector<std::string> shots = names(folder);
  EXPECT_EQ(shots.size(), 8U);
  std::set<std::string> years;
  for (const auto& name : shots) {
    ASSERT_TRUE(name.starts_with("Captura de pantalla ") && name.ends_with(".png")) << name;
    // "Captura de pantalla " has 20 characters, so the year starts at index 20.
    years.insert(name.substr(20, 4));
    auto png = read_png(read(folder + "\\" + name));
    ASSERT_TRUE(png.has_value()) << name;
    EXPECT_GT(png->width, 0U);
    // Each row of the decompressed image is one filter byte followed by three bytes per pixel. A
    // width of 100 would give 301 bytes per row.
    EXPECT_EQ(png->pixels.size(), png->height * (1 + 3 * png->width)) << name;
  }
  EXPECT_TRUE(years.contains("2023"));
  EXPECT_TRUE(years.contains("2025"));
  EXPECT_THAT(shots, testing::Contains("Captura de pantalla 2024-03-05 101530.png"));
}

TEST_F(DemoPc, DuplicatesAreExactCopies) {
  const std::vector<std::pair<std::string, std::string>> copies{
      {kProfile + "\\Pictures\\Camera Roll\\IMG_20230714_183012.jpg",
       kProfile + "\\Desktop\\IMG_20230714_183012.jpg"},
      {kProfile + "\\Pictures\\Camera Roll\\IMG_20230714_183012.jpg",
       "D:\\Respaldo viejo\\Fotos móvil\\IMG_20230714_183012.jpg"},
      {kProfile + "\\Pictures\\DSC_0042.JPG", kProfile + "\\Documents\\Copias\\DSC_0042.JPG"},
      {kProfile + "\\Downloads\\factura_marzo.pdf",
       kProfile + "\\Downloads\\factura_marzo (1).pdf"},
      {kProfile + "\\Downloads\\factura_marzo.pdf",
       kProfile + "\\Documents\\Copias\\factura_marzo.pdf"},
      {kProfile + "\\Documents\\CV Ana García 2023.pdf",
       "D:\\Respaldo viejo\\Documentos\\CV Ana García 2023.pdf"},
  };
  for (const auto& [original, copy] : copies) {
    std::string a = read(original);
    // Two empty files would count as equal, so the original must have content for the comparison
    // to mean anything.
    EXPECT_FALSE(a.empty()) << original;
    EXPECT_EQ(a, read(copy)) << copy;
  }
  // Two different photos must differ; otherwise the equal pairs above could come from one content
  // used for every file.
  EXPECT_NE(read(kProfile + "\\Pictures\\DSC_0042.JPG"),
            read(kProfile + "\\Pictures\\DSC_0043.JPG"));
}

TEST_F(DemoPc, VideosAndRecycleBin) {
  std::string video = read(kProfile + "\\Pictures\\Camera Roll\\VID_20230714_190233.mp4");
  ASSERT_GT(video.size(), 100U);
  // An MP4 file starts with a box: four bytes of size, then the type.
  EXPECT_EQ(video.substr(4, 4), "ftyp");
  // The position found is that of the box's type. Four bytes of type and four of version and flags
  // come before the creation time, hence the 8 below. That time counts from 1904, which is
  // 2082844800 seconds before 1970.
  auto mvhd = video.find("mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  // Seconds since 1904 of 2023-07-14 17:02:33 UTC.
  EXPECT_EQ(be32(video, mvhd + 8), 1689354153U + 2082844800U);

  std::string bin = "C:\\$Recycle.Bin\\" + pc_->processes().current_user_sid();
  std::string record = read(bin + "\\$IK3F9A2.jpg");
  ASSERT_GT(record.size(), 28U);
  EXPECT_EQ(le32(record, 0), 2U);
  // The size at offset 8 has eight bytes in this format; the lower four are enough for a small
  // photo.
  EXPECT_EQ(le32(record, 8), read(bin + "\\$RK3F9A2.jpg").size());
  std::string original;
  // The original path starts at 28 as UTF-16 and ends at a zero unit. Taking each unit as one
  // character works because this path is plain ASCII, and the bound keeps both bytes of a unit
  // inside the record.
  for (std::size_t i = 28; i + 1 < record.size() && le16(record, i) != 0; i += 2) {
    original.push_back(static_cast<char>(le16(record, i)));
  }
  EXPECT_EQ(original, kProfile + "\\Pictures\\IMG_20220305_101010.jpg");
}

TEST_F(DemoPc, InstalledProgramsAreInTheRegistry) {
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  struct Case {
    Hive hive;
    RegView view;
    std::string name;
  };
  // The view says where a program registers: 32-bit programs on a 64-bit Windows have their
  // entries in the separate 32-bit tree, and Spotify installs for the user alone.
  const std::vector<Case> cases{
      {Hive::LocalMachine, RegView::Native, "Mozilla Firefox (x64 es-ES)"},
      {Hive::LocalMachine, RegView::Native, "VLC media player"},
      {Hive::LocalMachine, RegView::Native, "7-Zip 23.01 (x64)"},
      {Hive::LocalMachine, RegView::Native, "LibreOffice 7.6.4.1"},
      {Hive::LocalMachine, RegView::Wow32, "Steam"},
      {Hive::LocalMachine, RegView::Wow32, "Notepad++ (32-bit x86)"},
      {Hive::CurrentUser, RegView::Native, "Spotify"},
  };
  auto& reg = pc_->registry();
  for (const Case& c : cases) {
    auto keys = reg.subkeys(c.hive, uninstall, c.view);
    ASSERT_TRUE(keys.has_value()) << c.name;
    bool found = false;
    for (const auto& key : *keys) {
      auto name = reg.value(c.hive, uninstall + "\\" + key, "DisplayName", c.view);
      // Programs are looked up by their display name, since the names of their keys are not part
      // of what is checked. Entries without a display name are passed over.
      if (!name || name->text != c.name) continue;
      found = true;
      std::string path = uninstall + "\\" + key;
      auto size = reg.value(c.hive, path, "EstimatedSize", c.view);
      ASSERT_TRUE(size.has_value()) << c.name;
      EXPECT_EQ(size->type, RegType::Dword);
      EXPECT_GT(size->number, 0U);
      auto date = reg.value(c.hive, path, "InstallDate", c.view);
      ASSERT_TRUE(date.has_value()) << c.name;
      // Eight characters, as in the form YYYYMMDD.
      EXPECT_EQ(date->text.size(), 8U);
      for (const char* value : {"DisplayVersion", "Publisher", "UninstallString", "DisplayIcon"}) {
        EXPECT_TRUE(reg.value(c.hive, path, value, c.view).has_value()) << c.name << " " << value;
      }
      auto location = reg.value(c.hive, path, "InstallLocation", c.view);
      ASSERT_TRUE(location.has_value()) << c.name;
      // The recorded location must lead to a folder with something in it on the emulated drives,
      // not just be a text in the registry.
      auto files = pc_->files().list(location->text);
      ASSERT_TRUE(files.has_value()) << location->text;
      EXPECT_FALSE(files->empty()) << location->text;
    }
    EXPECT_TRUE(found) << c.name;
  }
}

TEST_F(DemoPc, SmallAndDeterministic) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir())) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  // The sizes of the files are added up, everything in the PC's folder included, and must stay
  // below 2 MiB.
  EXPECT_LT(total, 2U * 1024 * 1024);

  TempDir again;
  fs::path second = again.path() / "demo";
  ASSERT_EQ(quib_pc({"demo", second.string()}).code, 0);
  auto tree = [](const fs::path& root) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / "drives")) {
      if (!entry.is_regular_file()) continue;
      // The key is relative to the PC's own folder, since the two PCs lie in different places.
      // Content and write time are stored together, so a time taken from the clock of the run
      // would show as a difference.
      files[fs::relative(entry.path(), root).string()] = {slurp(entry.path()),
                                                          entry.last_write_time()};
    }
    return files;
  };
  auto first_tree = tree(dir());
  EXPECT_GT(first_tree.size(), 80U);
  // Maps compare by their keys and values, so this covers missing and extra files as well as
  // changed ones. Only the drives are walked; the registry and the config are compared byte by
  // byte below.
  EXPECT_TRUE(first_tree == tree(second));
  EXPECT_EQ(slurp(dir() / "registry.json"), slurp(second / "registry.json"));
  EXPECT_EQ(slurp(dir() / "pc.json"), slurp(second / "pc.json"));
}

}  // namespace
}  // namespace quib
