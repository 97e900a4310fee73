// TestPc: a small emulated PC in a temporary folder, installed as the platform for the test's
// scope. It starts as the minimal PC (system drive C: with Windows\System32, Program Files,
// ProgramData and the profile C:\Users\usuario with its usual folders; known folders and the
// environment pointing there) and can be adjusted before it opens.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/emulated/emulated_platform.h"

namespace quib::test {

// Where the PC's folder lives: the temporary folder, or memory (/dev/shm, when the host has it)
// for tests that flush thousands of times, such as the database's fault walks.
enum class PcStorage { TempFolder, Memory };

// While it lives, the PC's files are written as whoever made them would (Windows, an
// installer): the rights of the test's own token are not asked. Tests hold one around the setup
// acts that stand for such writers (an owner set to SYSTEM, a junction in Program Files); the
// acts under test run after it ends.
class SetupRights {
 public:
  explicit SetupRights(platform::emulated::EmulatedPlatform& pc)
      : pc_(pc), before_(pc.rights_checked()) {
    pc_.set_rights_checked(false);
  }
  ~SetupRights() { pc_.set_rights_checked(before_); }
  SetupRights(const SetupRights&) = delete;
  SetupRights& operator=(const SetupRights&) = delete;

 private:
  platform::emulated::EmulatedPlatform& pc_;
  bool before_;
};

class TestPc {
 public:
  explicit TestPc(const std::function<void(platform::emulated::PcConfig&)>& adjust = {},
                  PcStorage storage = PcStorage::TempFolder);
  ~TestPc();
  TestPc(const TestPc&) = delete;
  TestPc& operator=(const TestPc&) = delete;

  platform::emulated::EmulatedPlatform& pc() { return *platform_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The host path that stands for a Windows path (its folders looked up without case).
  std::filesystem::path host(std::string_view win_path) const;
  // Writes a file (creating its folders) through the platform.
  void write(std::string_view win_path, std::string_view content = "x");
  void mkdirs(std::string_view win_path);
  bool exists(std::string_view win_path) const;
  std::string read(std::string_view win_path) const;
  // The environment through which a helper process opens this PC (QUIB_PC).
  std::map<std::string, std::string> helper_env() const;
  // Changes pc.json (drives, elevation, …); the platform sees the change on its next query.
  void edit(const std::function<void(platform::emulated::PcConfig&)>& change);

 private:
  std::filesystem::path dir_;
  platform::emulated::EmulatedPlatform* platform_ = nullptr;
  std::unique_ptr<Platform> previous_;
};

}  // namespace quib::test
