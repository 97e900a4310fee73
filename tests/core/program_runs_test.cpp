// Starting programs for removals and installs: the waiting shell open, PowerShell literals and
// scripts, and msiexec by its full path.
#include "core/programs/program_runs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/programs/move_classification.h"
#include "core/programs/uninstall_check.h"
#include "core/programs/uninstall_registry.h"
#include "platform/emulated/link_files.h"
#include "platform/emulated/store_state.h"
#include "platform/platform.h"
#include "support/pc_log.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using nlohmann::json;
using platform::emulated::PcConfig;
using platform::emulated::ToolRule;

constexpr const char* kMsiexec = "C:\\Windows\\System32\\msiexec.exe";

std::vector<json> shell_log(const test::TestPc& pc) { return test::log_lines(pc, "shell.jsonl"); }

// Each of the five characters that close a PowerShell literal is doubled; nothing else changes.
TEST(PowerShellLiteral, DoublesEveryQuoteCharacterAndRefusesControlCharacters) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Foo_8wekyb3d8bbwe", "'Foo_8wekyb3d8bbwe'"},
      {"", "''"},
      {"O'Brien", "'O''Brien'"},
      {"a\xE2\x80\x98" "b", "'a\xE2\x80\x98\xE2\x80\x98" "b'"},
      {"a\xE2\x80\x99" "b", "'a\xE2\x80\x99\xE2\x80\x99" "b'"},
      {"a\xE2\x80\x9A" "b", "'a\xE2\x80\x9A\xE2\x80\x9A" "b'"},
      {"a\xE2\x80\x9B" "b", "'a\xE2\x80\x9B\xE2\x80\x9B" "b'"},
      {"\xE2\x80\x9C$(calc)\"", "'\xE2\x80\x9C$(calc)\"'"},  // double quotes do not close it
      {"C:\\Program Files\\Año", "'C:\\Program Files\\Año'"},
      {"a\nb", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\x7F", std::nullopt},
      {"a\xC2\x85" "b", std::nullopt},  // U+0085, next line
  };
  for (const auto& [value, literal] : cases) {
    EXPECT_EQ(programs::powershell_literal(value), literal) << value;
  }
}

// What the literal holds is what PowerShell reads back: the emulated Store removal finds the
// family whatever quote characters it has.
TEST(PowerShellLiteral, AScriptWithTheLiteralReachesTheValueUnchanged) {
  test::TestPc pc;
  const std::string name = "A'b\xE2\x80\x98" "c\xE2\x80\x99" "d\xE2\x80\x9A" "e\xE2\x80\x9B";
  platform::emulated::write_store_state(
      pc.dir(), json{{"packages", {platform::emulated::default_store_package(name)}}});
  auto literal = programs::powershell_literal(name + "_8wekyb3d8bbwe");
  ASSERT_TRUE(literal);
  auto run = programs::run_powershell_script("Get-AppxPackage -PackageFamilyName " + *literal +
                                             " | Remove-AppxPackage");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0u);
  EXPECT_TRUE(platform::emulated::read_store_state(pc.dir())["packages"].empty());

  std::ifstream in(pc.dir() / "log" / "tools.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  json logged = json::parse(line);
  EXPECT_EQ(logged["program"], "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(logged["args"][0], "-NoProfile");
  EXPECT_EQ(logged["args"][4], "-Command");
}

// Every PowerShell script pins the module path before its first cmdlet, so that no module in the
// user's Documents stands in for Get-Process, Get-CimInstance or Get-ChildItem: the folder-users
// probe and the shortcut listing run with administrator rights too. The answers stay the same.
TEST(PowerShellScript, EveryScriptPinsTheModulePathFirst) {
  test::TestPc pc;
  pc.write("C:\\Users\\usuario\\Documents\\WindowsPowerShell\\Modules\\Falso\\Falso.psm1",
           "function Get-Process { }");
  pc.write("C:\\Users\\usuario\\Desktop\\Foo.lnk",
           platform::emulated::link_file_text("C:\\Program Files\\Foo\\foo.exe", "", ""));
  std::ofstream(pc.dir() / "state" / "processes.json")
      << R"([{"pid": 7, "imageName": "app.exe", "path": "C:\\Program Files\\App\\app.exe"}])";

  EXPECT_EQ(programs::count_folder_users("C:\\Program Files\\App"), (programs::FolderUsers{true, false}));
  EXPECT_EQ(programs::list_shortcuts().size(), 1u);
  ASSERT_TRUE(programs::run_powershell_script("Get-Date"));

  const auto runs = test::log_lines(pc, "tools.jsonl");
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& run : runs) {
    const std::string script = run["args"].back();
    EXPECT_TRUE(script.starts_with("$env:PSModulePath = \"$PSHOME\\Modules\"; ")) << script;
  }
}

TEST(PowerShellScript, ATimeLimitEndsAHungScript) {
  test::TestPc pc([](PcConfig& config) {
    ToolRule hung;
    hung.program = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    hung.args = {"**"};
    hung.keeps_running = true;
    config.tools = {hung};
  });
  auto run = programs::run_powershell_script("Get-Date", std::chrono::seconds(120));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, platform::kToolTimedOut);
}

TEST(RunAndWait, GivesTheExitCodeOrTheSystemsMessage) {
  test::TestPc pc([](PcConfig& config) {
    config.tools = {{"C:\\Program Files\\Foo\\unins000.exe", {"/SILENT"}, 3, "", ""}};
  });
  EXPECT_EQ(programs::run_and_wait("C:\\Program Files\\Foo\\unins000.exe", "/SILENT"), 3u);
  auto missing = programs::run_and_wait("C:\\Program Files\\Nada\\unins.exe", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "El sistema no puede encontrar el archivo especificado. (os error 2)");
  auto lines = shell_log(pc);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["wait"], true);
  EXPECT_EQ(lines[0]["exitCode"], 3);
}

TEST(MsiexecPath, OnlyABareMsiexecBecomesSystem32s) {
  test::TestPc pc;
  const std::pair<const char*, const char*> cases[] = {
      {"MsiExec.exe", kMsiexec},
      {"msiexec", kMsiexec},
      {"MSIEXEC.EXE", kMsiexec},
      {"C:\\Temp\\msiexec.exe", "C:\\Temp\\msiexec.exe"},
      {".\\msiexec.exe", ".\\msiexec.exe"},
      {"msiexec2.exe", "msiexec2.exe"},
      {"C:\\Program Files\\Foo\\unins000.exe", "C:\\Program Files\\Foo\\unins000.exe"},
  };
  for (const auto& [program, expected] : cases) {
    EXPECT_EQ(programs::with_msiexec_path(program), expected) << program;
  }
}

// An uninstall command of Windows Installer opens System32's msiexec.exe, never one that the
// search path would find first.
TEST(MsiexecPath, UninstallCommandsOpenSystem32sMsiexec) {
  test::TestPc pc;
  pc.write(kMsiexec, "exe");
  ASSERT_TRUE(programs::open_uninstall_command("MsiExec.exe /X{1234-ABCD} /passive /norestart"));
  auto lines = shell_log(pc);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["file"], kMsiexec);
  EXPECT_EQ(lines[0]["parameters"], "/X{1234-ABCD} /passive /norestart");
}

}  // namespace
}  // namespace quib
