// The health tests' PC: C: (the minimal PC) and a data drive D: with the library root
// D:\Biblioteca, an open database at C:\datos\quib.db, the clock fixed at 2025-03-10T12:00Z, and
// helpers that give the PC its physical disks or make PowerShell print a fixed text.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/organizer_test_support.h"
#include "platform/emulated/disk_health_state.h"

namespace quib::test {

inline constexpr const char* kHealthNow = "2025-03-10T12:00:00Z";
inline constexpr const char* kPowerShellPath =
    "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

class HealthFixture : public ::testing::Test {
 protected:
  HealthFixture() : pc_([](platform::emulated::PcConfig& config) { add_organizer_data_drive(config); }) {}

  void SetUp() override {
    set_now(kHealthNow);
    pc_.mkdirs("C:\\datos");
    pc_.mkdirs(kOrganizerRoot);
    auto opened = db::open_database(kOrganizerDbPath);
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = std::move(*opened);
  }

  void set_now(const std::string& at) { pc_.pc().set_fixed_clock(*parse_rfc3339(at)); }

  // The physical disks (and disk events) of the PC, as state/disks.json holds them.
  void set_disks(const std::string& doc) {
    platform::emulated::write_disk_state(pc_.dir(), nlohmann::json::parse(doc));
  }

  // PowerShell prints `out` for every script whose text contains `fragment`; with `hangs` it
  // runs until its time limit ends it.
  void answer_powershell(const std::string& fragment, const std::string& out, bool hangs = false) {
    pc_.edit([&](platform::emulated::PcConfig& config) {
      platform::emulated::ToolRule rule;
      rule.program = kPowerShellPath;
      rule.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                   "*" + fragment + "*"};
      rule.out = out;
      rule.keeps_running = hangs;
      config.tools.push_back(rule);
    });
  }
  void clear_powershell_rules() {
    pc_.edit([](platform::emulated::PcConfig& config) { config.tools.clear(); });
  }

  TestPc pc_;
  db::Database db_;
};

}  // namespace quib::test
