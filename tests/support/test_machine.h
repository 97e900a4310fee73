// TestMachine: the machine a test runs on, the same for every backend. On Linux it is a small
// emulated PC (TestPc) with a data drive D: and a removable drive E:; on Windows it is the
// machine itself, as the Wine rig (scripts/wine-env.sh) prepares it. Either way it is installed
// as the platform for the test's scope, with a clock the test can fix.
//
// A test asks it for a fresh scratch folder, the fixed data drive and the removable drive, and
// the environment that a helper process needs to reach the same machine. Cases that change the
// machine itself (a read-only or unplugged drive, a removed known folder, the elevation policy,
// injected faults) stay on the emulated PC: their names end in "OnTheEmulatedPc" and
// kEmulatedMachine tells whether they can run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

#if !defined(_WIN32)
#include "support/test_pc.h"
#endif

namespace quib::test {

#if defined(_WIN32)
inline constexpr bool kEmulatedMachine = false;
#else
inline constexpr bool kEmulatedMachine = true;
#endif

// A folder of this test process on the machine's system drive, named `name`: "C:\<name>" on a
// fresh emulated PC; on Windows one below "C:\quib-tests\<process id>", which every TestMachine
// empties when it starts and when it ends, so that tests running side by side never meet.
std::string machine_folder(std::string_view name);

// The text of a Windows error as the machine's platform gives it ("<message> (os error N)").
std::string os_error_text(std::uint32_t code);

// A drive of the test machine: its root ("D:\"), label and serial.
struct TestDrive {
  std::string root;
  std::string label;
  std::uint32_t serial = 0;
};

class TestMachine {
 public:
  TestMachine();
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  // A new empty folder (a Windows path) on the system drive, removed with its contents when the
  // machine goes. Each call gives another one.
  std::string scratch();
  // The same on another drive of the machine (its root, "E:\\"), for work across volumes.
  std::string scratch_on(const TestDrive& drive);
  // The fixed data drive, and the removable one; nothing when the machine has none (a Windows
  // machine run outside the rig), and the test then skips.
  std::optional<TestDrive> data_drive() const;
  std::optional<TestDrive> removable_drive() const;
  // The environment through which a helper process (the test binary run with --helper) reaches
  // this machine (call install_machine_from_environment in the helper).
  std::map<std::string, std::string> helper_env() const;
  // Fixes the UTC clock at `at` (sleeping then advances it); nothing returns to the real one.
  void set_fixed_clock(std::optional<std::chrono::system_clock::time_point> at);

  // The file the host opens for a path of the machine (for tests that damage bytes directly).
  std::filesystem::path host(std::string_view path) const;

  // The setup's writers (Windows, an installer) for the scope of the returned object: on the
  // emulated PC the user's rights are not asked while it lives; on Windows the test runs with
  // whatever rights it has, and the scope does nothing.
  class Setup {
   public:
    explicit Setup(TestMachine& machine);
    ~Setup();
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

   private:
#if !defined(_WIN32)
    SetupRights rights_;
#endif
  };
  [[nodiscard]] Setup as_setup() { return Setup(*this); }

  // Whole-file helpers through the installed platform, written as the setup's writers.
  void write(std::string_view path, std::string_view content = "x");
  void mkdirs(std::string_view path);
  bool exists(std::string_view path) const;
  std::string read(std::string_view path) const;

#if !defined(_WIN32)
  // The emulated PC under the machine, for cases that change it.
  TestPc& pc() { return *pc_; }
#endif

  struct Impl;

 private:
  std::string new_scratch(const std::string& base);
#if !defined(_WIN32)
  std::unique_ptr<TestPc> pc_;
#endif
  std::unique_ptr<Impl> impl_;
};

// The calling thread in a COM apartment of the machine's shell for the scope of a case, left
// again however the case ends (a thread left in one apartment cannot enter the other).
class ComScope {
 public:
  explicit ComScope(platform::ComApartment apartment)
      : entered_(os().shell().enter_com_apartment(apartment)) {}
  ~ComScope() {
    if (entered_) os().shell().leave_com_apartment();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

// In a helper process started with TestMachine::helper_env: installs the same machine as the
// platform. False when that cannot be done.
bool install_machine_from_environment();

}  // namespace quib::test

// Makes a junction at `link` to `target` through the installed platform, or skips the case on a
// machine that cannot make one (Wine: FSCTL_SET_REPARSE_POINT fails with 50).
#define QUIB_JUNCTION_OR_SKIP(link, target)                                                 \
  do {                                                                                      \
    auto made_ = ::quib::os().files().create_junction(link, target);                        \
    if (!made_ && !::quib::test::kEmulatedMachine) {                                        \
      GTEST_SKIP() << "this machine makes no junction (FSCTL_SET_REPARSE_POINT fails with " \
                   << made_.error().code << ")";                                            \
    }                                                                                       \
    ASSERT_TRUE(made_) << made_.error().text();                                             \
  } while (false)
