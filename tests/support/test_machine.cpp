// TestMachine: the emulated PC on Linux, the machine itself (under the Wine rig) on Windows.
#include "support/test_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files.h"
#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_platform.h"
#include "support/forwarding_platform.h"
#else
#include "platform/emulated/win_errors.h"
#include "platform/emulated/pc_config.h"
#include "support/helper_process.h"
#endif

namespace quib::test {
namespace {

std::string describe(const OsError& error) {
  return error.message + " (" + std::to_string(error.code) + ")";
}

// Gives "C:\a" for "C:\a\b" and "C:\" for "C:\a", keeping the root's backslash. "C:\" itself has
// no parent, which ends the recursion in mkdirs.
std::optional<std::string> parent_of(std::string_view path) {
  auto cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos || cut < 2) return std::nullopt;
  if (cut == 2) return path.size() > 3 ? std::optional<std::string>(std::string(path.substr(0, 3))) : std::nullopt;
  return std::string(path.substr(0, cut));
}

// Removes a folder with everything in it, read-only items included, never following a link.
void remove_all(platform::FileSystem& fs, const std::string& path) {
  // A missing path is no error, so callers can clear a folder that may not exist.
  auto st = fs.stat(path, platform::Follow::NoLinks);
  if (!st) return;
  // A read-only item would refuse deletion, so the flag goes first. The directory and reparse bits
  // are masked out as they describe the item and are not settable attributes.
  if ((st->attributes & platform::attr::kReadOnly) != 0) {
    (void)fs.set_attributes(path, st->attributes & ~platform::attr::kReadOnly &
                                      ~platform::attr::kDirectory & ~platform::attr::kReparsePoint);
  }
  if (st->is_directory()) {
    // A junction or symbolic link is not listed, so its target keeps its contents; only the link
    // itself is removed.
    if (!st->is_name_surrogate()) {
      if (auto entries = fs.list(path)) {
        for (const auto& entry : *entries) remove_all(fs, path + "\\" + entry.name);
      }
    }
    (void)fs.remove_directory(path);
  } else {
    (void)fs.delete_file(path);
  }
}

// Shared by all machines of the process, so their scratch folder names never repeat.
std::atomic<int> g_scratch_count{0};

#if defined(_WIN32)

// The drive the rig describes in an environment variable as "D:\|LABEL|SERIAL-IN-HEX".
std::optional<TestDrive> drive_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string text = value;
  const auto first = text.find('|');
  // When the first bar is missing, its npos is passed on, so one test covers both bars.
  const auto second = first == std::string::npos ? first : text.find('|', first + 1);
  if (second == std::string::npos) return std::nullopt;
  TestDrive drive;
  drive.root = text.substr(0, first);
  // For "D:\|Datos|1B2C3D4E" the bars stand at 3 and 9, so the label is the 5 characters from
  // position 4.
  drive.label = text.substr(first + 1, second - first - 1);
  drive.serial = static_cast<std::uint32_t>(std::strtoul(text.c_str() + second + 1, nullptr, 16));
  return drive;
}

// A clock that a test can fix, over the system's: local time stays the system's.
class TestClock final : public platform::Clock {
 public:
  explicit TestClock(platform::Clock& system) : system_(system) {}

  void set_fixed(std::optional<std::chrono::system_clock::time_point> at) {
    std::lock_guard lock(mutex_);
    fixed_ = at;
  }

  std::chrono::system_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return fixed_ ? *fixed_ : system_.now();
  }
  std::chrono::steady_clock::time_point monotonic() override {
    std::lock_guard lock(mutex_);
    // The time slept on a fixed clock is added here, so measured durations include it. It stays
    // after the clock is released, so monotonic time does not jump back.
    return system_.monotonic() + slept_;
  }
  void sleep(std::chrono::milliseconds duration) override {
    if (advance(duration)) return;
    system_.sleep(duration);
  }
  std::chrono::seconds utc_offset(std::chrono::system_clock::time_point at) override {
    return system_.utc_offset(at);
  }
  std::vector<std::chrono::system_clock::time_point> utc_instants_of_local(
      std::chrono::local_seconds wall) override {
    return system_.utc_instants_of_local(wall);
  }
  bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) override {
    // The stop is tested before the clock moves: a stopped sleep leaves a fixed clock where it
    // was.
    if (stop.stop_requested()) return false;
    if (advance(duration)) return true;
    return system_.sleep_unless_stopped(duration, stop);
  }
  // A fixed clock moves only when the test moves it: the wait looks at it every few milliseconds.
  bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                  std::chrono::system_clock::time_point deadline, std::stop_token stop,
                  const std::function<bool()>& ready) override {
    // Each round asks in a set order: a ready condition wins over a stop, and a stop over the
    // deadline.
    for (;;) {
      if (ready()) return true;
      if (stop.stop_requested()) return false;
      if (now() >= deadline) return ready();
      // The clock's mutex is held only for this look. now() locks it too and it is not recursive,
      // so it must not be held across the loop.
      const bool fixed = [&] {
        std::lock_guard clock_lock(mutex_);
        return fixed_.has_value();
      }();
      // A fixed clock can reach the deadline without notifying the condition variable, hence the 2
      // ms looks. On the running clock, rounds of at most 100 ms notice when a test fixes it or
      // the system time changes.
      const auto slice = fixed ? std::chrono::milliseconds(2) : std::chrono::milliseconds(100);
      if (cv.wait_for(lock, stop, slice, ready)) return true;
    }
  }

 private:
  // Moves the fixed time and the slept total together under one lock. False means the clock is not
  // fixed and the caller has to sleep for real.
  bool advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    if (!fixed_) return false;
    *fixed_ += duration;
    slept_ += duration;
    return true;
  }

  platform::Clock& system_;
  std::mutex mutex_;
  std::optional<std::chrono::system_clock::time_point> fixed_;
  std::chrono::steady_clock::duration slept_{};
};

// The Win32 platform with the test's clock in place of the system's.
class TestPlatform final : public ForwardingPlatform {
 public:
  // The base is built before the member, so inner() is ready when clock_ takes its reference to
  // the system clock.
  TestPlatform() : ForwardingPlatform(platform::windows::make_platform()), clock_(inner().clock()) {}
  TestClock& test_clock() { return clock_; }

  platform::Clock& clock() override { return clock_; }

 private:
  TestClock clock_;
};

#else

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// The emulated machine: the minimal PC plus a data drive D: and a removable drive E:.
void add_test_drives(platform::emulated::PcConfig& config) {
  // The letter, label and serial are repeated in data_drive() and removable_drive() and have to
  // stay equal to them.
  platform::emulated::DriveConfig d;
  d.letter = 'D';
  d.type = platform::DriveType::Fixed;
  d.label = "Datos";
  d.serial = 0x1B2C3D4E;
  d.total_bytes = 1024 * kGiB;
  d.free_bytes = 400 * kGiB;
  config.drives.push_back(d);
  platform::emulated::DriveConfig e;
  e.letter = 'E';
  e.type = platform::DriveType::Removable;
  e.label = "USB";
  e.file_system = "FAT32";
  e.serial = 0x0E0E0E0E;
  e.total_bytes = 32 * kGiB;
  e.free_bytes = 30 * kGiB;
  config.drives.push_back(e);
}

#endif

#if defined(_WIN32)
std::string process_root() {
  return "C:\\quib-tests\\" + std::to_string(GetCurrentProcessId());
}
#endif

}  // namespace

std::string machine_folder(std::string_view name) {
#if defined(_WIN32)
  return process_root() + "\\" + std::string(name);
#else
  return "C:\\" + std::string(name);
#endif
}

struct TestMachine::Impl {
  std::vector<std::string> scratches;
#if defined(_WIN32)
  // Not owned: the installed platform belongs to install_platform until the destructor takes it
  // back.
  TestPlatform* platform = nullptr;
  std::unique_ptr<Platform> previous;
#endif
};

TestMachine::TestMachine() : impl_(std::make_unique<Impl>()) {
#if defined(_WIN32)
  auto platform = std::make_unique<TestPlatform>();
  // The plain pointer is taken before the move, which empties the unique_ptr.
  impl_->platform = platform.get();
  impl_->previous = install_platform(std::move(platform));
  // An earlier process with the same id may have left files here. The removal comes after the
  // install so that it runs on the test's platform.
  remove_all(os().files(), process_root());
  mkdirs(process_root());
#else
  pc_ = std::make_unique<TestPc>(add_test_drives);
#endif
}

TestMachine::~TestMachine() {
  // The folders are removed while the test's platform is still installed, since os() has to reach
  // the machine that holds them.
  for (const std::string& folder : impl_->scratches) remove_all(os().files(), folder);
#if defined(_WIN32)
  remove_all(os().files(), process_root());
  // Putting the previous platform back hands ours over, so it is destroyed only once it is no
  // longer the installed one.
  std::unique_ptr<Platform> ours = install_platform(std::move(impl_->previous));
  ours.reset();
#else
  pc_.reset();
#endif
}

std::string TestMachine::scratch() {
  // The system's temporary folder (on the emulated PC, the profile's own).
  std::string base;
#if defined(_WIN32)
  base = os().env().variable("TEMP").value_or("C:\\windows\\temp");
#else
  base = os().env().known_folder(platform::KnownFolder::LocalAppData).value_or("C:\\Temp") + "\\Temp";
#endif
  return new_scratch(base + "\\");
}

std::string TestMachine::scratch_on(const TestDrive& drive) { return new_scratch(drive.root); }

// The base must end in a backslash: scratch() adds one and a drive root carries its own. For
// "D:\", process 812 and count 0 the folder is "D:\quib-test-812-0".
std::string TestMachine::new_scratch(const std::string& base) {
  std::string folder = base + "quib-test-" + std::to_string(os().processes().current_pid()) +
                       "-" + std::to_string(g_scratch_count.fetch_add(1));
  remove_all(os().files(), folder);
  mkdirs(folder);
  // Recorded for the destructor, which removes every folder in this list.
  impl_->scratches.push_back(folder);
  return folder;
}

std::optional<TestDrive> TestMachine::data_drive() const {
#if defined(_WIN32)
  return drive_from_environment("QUIB_TEST_DATA_DRIVE");
#else
  return TestDrive{"D:\\", "Datos", 0x1B2C3D4E};
#endif
}

std::optional<TestDrive> TestMachine::removable_drive() const {
#if defined(_WIN32)
  return drive_from_environment("QUIB_TEST_REMOVABLE_DRIVE");
#else
  return TestDrive{"E:\\", "USB", 0x0E0E0E0E};
#endif
}

std::map<std::string, std::string> TestMachine::helper_env() const {
#if defined(_WIN32)
  return {};
#else
  return pc_->helper_env();
#endif
}

void TestMachine::set_fixed_clock(std::optional<std::chrono::system_clock::time_point> at) {
#if defined(_WIN32)
  impl_->platform->test_clock().set_fixed(at);
#else
  pc_->pc().set_fixed_clock(at);
#endif
}

std::filesystem::path TestMachine::host(std::string_view path) const {
#if defined(_WIN32)
  // The bytes are taken as UTF-8; a plain char string would be read in the active code page on
  // Windows.
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
  return pc_->host(path);
#endif
}

#if defined(_WIN32)
TestMachine::Setup::Setup(TestMachine&) {}
#else
// The rights object lives as long as the Setup, so the user's rights apply again when the scope
// ends.
TestMachine::Setup::Setup(TestMachine& machine) : rights_(machine.pc().pc()) {}
#endif
TestMachine::Setup::~Setup() = default;

void TestMachine::write(std::string_view path, std::string_view content) {
  // Missing parent folders are made first, so a test can write a deep path in one call.
  if (auto parent = parent_of(path)) mkdirs(*parent);
  Setup setup(*this);
  if (auto written = platform::write_file(os().files(), path, content); !written) {
    ADD_FAILURE() << "TestMachine::write " << path << ": " << describe(written.error());
  }
}

// Recurses up to the nearest existing folder, then creates downwards: for "C:\a\b" with only "C:\"
// present, "C:\a" is made before "C:\a\b". Failures are recorded without ending the test.
void TestMachine::mkdirs(std::string_view path) {
  if (exists(path)) return;
  if (auto parent = parent_of(path)) mkdirs(*parent);
  Setup setup(*this);
  auto made = os().files().create_directory(path);
  // The folder may have appeared since the check above, so "already exists" counts as success.
  if (!made && made.error().code != win::kAlreadyExists) {
    ADD_FAILURE() << "TestMachine::mkdirs " << path << ": " << describe(made.error());
  }
}

bool TestMachine::exists(std::string_view path) const {
  // Links are not followed, so a link whose target is gone still exists.
  return os().files().stat(path, platform::Follow::NoLinks).has_value();
}

std::string TestMachine::read(std::string_view path) const {
  auto data = platform::read_file(os().files(), path);
  if (!data) {
    ADD_FAILURE() << "TestMachine::read " << path << ": " << describe(data.error());
    // The empty string comes with a recorded test failure, which tells it from an empty file.
    return {};
  }
  return *data;
}

std::string os_error_text(std::uint32_t code) {
#if defined(_WIN32)
  return platform::windows::win_error(code).text();
#else
  return platform::emulated::win_error(code).text();
#endif
}

bool install_machine_from_environment() {
#if defined(_WIN32)
  install_platform(platform::windows::make_platform());
  return true;
#else
  return install_pc_from_environment();
#endif
}

}  // namespace quib::test
