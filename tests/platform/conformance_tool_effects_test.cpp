// What a system tool does to the PC when it is run, started elevated or opened through the
// shell, the shell "open" that waits for the exit code, runs with a time limit, and the built-in
// PowerShell scripts: through quib::os() only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/store_state.h"
#include "platform/platform.h"
#include "support/pc_log.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using nlohmann::json;
using platform::Hive;
using platform::RegValue;
using platform::emulated::EffectKind;
using platform::emulated::PcConfig;
using platform::emulated::ToolEffect;
using platform::emulated::ToolRule;

constexpr const char* kUninstaller = "C:\\Program Files\\Foo\\unins000.exe";
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kPowerShell =
    "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

using test::log_lines;

// A fake uninstaller: "/KEY=<subkey>" removes its own Uninstall key and folder and leaves a
// note naming what the second star matched.
ToolRule fake_uninstaller() {
  ToolRule rule;
  rule.program = kUninstaller;
  rule.args = {"/KEY=*", "/LOG=*.txt"};
  rule.exit_code = 3;
  rule.effects = {
      {EffectKind::DeleteKey, std::string("HKCU\\") + kUninstallKey + "\\{1}", "", "", ""},
      {EffectKind::Remove, "C:\\Program Files\\Foo", "", "", ""},
      {EffectKind::WriteFile, "C:\\Users\\usuario\\AppData\\Local\\Temp\\{2}.txt", "", "",
       "quitado {1}"},
      {EffectKind::SetValue, "HKCU\\Software\\Foo", "Quitado", "REG_DWORD", "1"},
      {EffectKind::MakeFolder, "C:\\ProgramData\\Foo\\{1}", "", "", ""},
  };
  return rule;
}

void install_foo(test::TestPc& pc) {
  pc.write(kUninstaller, "exe");
  pc.write("C:\\Program Files\\Foo\\datos\\a.bin", "a");
  ASSERT_TRUE(os().registry().set_value(Hive::CurrentUser, std::string(kUninstallKey) + "\\Foo 1",
                                        "DisplayName", RegValue::sz("Foo")));
}

void expect_foo_removed(test::TestPc& pc) {
  EXPECT_FALSE(os().registry().key_exists(Hive::CurrentUser,
                                          std::string(kUninstallKey) + "\\Foo 1"));
  EXPECT_TRUE(os().registry().key_exists(Hive::CurrentUser, kUninstallKey));
  EXPECT_FALSE(pc.exists("C:\\Program Files\\Foo"));
  EXPECT_TRUE(pc.exists("C:\\Program Files"));
  EXPECT_EQ(pc.read("C:\\Users\\usuario\\AppData\\Local\\Temp\\registro.txt"), "quitado Foo 1");
  EXPECT_EQ(os().registry().value(Hive::CurrentUser, "Software\\Foo", "Quitado"),
            RegValue::dword(1));
  EXPECT_TRUE(pc.exists("C:\\ProgramData\\Foo\\Foo 1"));
}

// Every way of starting the tool applies its rule's effects, with the stars' texts put in.
TEST(ToolEffectsConformance, EveryStartOfARuledToolAppliesItsEffects) {
  struct Case {
    const char* how;
    std::function<void()> start;
  };
  const std::vector<std::string> args = {"/KEY=Foo 1", "/LOG=registro.txt"};
  const std::string parameters = "\"/KEY=Foo 1\" /LOG=registro.txt";
  const std::vector<Case> cases = {
      {"run",
       [&] {
         auto run = os().processes().run(kUninstaller, args, {});
         ASSERT_TRUE(run);
         EXPECT_EQ(run->exit_code, 3u);
       }},
      {"elevated",
       [&] {
         auto code = os().processes().run_elevated(kUninstaller, parameters);
         ASSERT_TRUE(code);
         EXPECT_EQ(*code, 3u);
       }},
      {"open", [&] { ASSERT_TRUE(os().processes().shell_open(kUninstaller, parameters)); }},
      {"open and wait",
       [&] {
         auto code = os().processes().shell_open_and_wait(kUninstaller, parameters);
         ASSERT_TRUE(code);
         EXPECT_EQ(*code, 3u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    test::TestPc pc([](PcConfig& config) { config.tools = {fake_uninstaller()}; });
    install_foo(pc);
    c.start();
    expect_foo_removed(pc);
    // Once more: what is already gone is no failure.
    c.start();
  }
}

TEST(ToolEffectsConformance, ARuleThatDoesNotMatchChangesNothing) {
  test::TestPc pc([](PcConfig& config) { config.tools = {fake_uninstaller()}; });
  install_foo(pc);
  EXPECT_FALSE(os().processes().run(kUninstaller, {"/KEY=Foo 1", "/LOG=registro.log"}, {}));
  EXPECT_TRUE(pc.exists("C:\\Program Files\\Foo\\datos\\a.bin"));
  EXPECT_TRUE(
      os().registry().key_exists(Hive::CurrentUser, std::string(kUninstallKey) + "\\Foo 1"));
}

// The waiting open: the rule's exit code; no process handle gives 0 at once; a file no rule
// answers opens without a handle when it exists and fails with 2 when it does not.
TEST(ToolEffectsConformance, OpenAndWaitGivesTheExitCodeOrZeroWithoutAProcess) {
  test::TestPc pc([](PcConfig& config) {
    ToolRule quiet;
    quiet.program = "C:\\Windows\\System32\\msiexec.exe";
    quiet.args = {"/X{*}", "/passive", "/norestart"};
    quiet.exit_code = 1603;
    ToolRule no_process;
    no_process.program = "C:\\Program Files\\Bar\\uninstall.exe";
    no_process.exit_code = 7;
    no_process.no_process = true;
    no_process.effects = {{EffectKind::Remove, "C:\\Program Files\\Bar", "", "", ""}};
    config.tools = {quiet, no_process};
  });
  pc.write("C:\\Program Files\\Bar\\uninstall.exe", "exe");
  pc.write("C:\\Users\\usuario\\Documents\\nota.txt", "n");
  struct Case {
    const char* file;
    const char* parameters;
    int expected;  // exit code, or -N for error N
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"C:\\Windows\\System32\\msiexec.exe", "/X{12-AB} /passive /norestart", 1603, "exited"},
      {"C:\\Program Files\\Bar\\uninstall.exe", "", 0, "opened"},
      {"C:\\Users\\usuario\\Documents\\nota.txt", "", 0, "opened"},
      {"ms-settings:appsfeatures", "", 0, "opened"},
      {"C:\\Program Files\\Nada\\unins.exe", "/S", -2, "failed"},
  };
  for (const Case& c : cases) {
    auto code = os().processes().shell_open_and_wait(c.file, c.parameters);
    if (c.expected < 0) {
      ASSERT_FALSE(code) << c.file;
      EXPECT_EQ(code.error().code, static_cast<std::uint32_t>(-c.expected));
    } else {
      ASSERT_TRUE(code) << c.file;
      EXPECT_EQ(*code, static_cast<std::uint32_t>(c.expected)) << c.file;
    }
  }
  EXPECT_FALSE(pc.exists("C:\\Program Files\\Bar"));
  pc.pc().faults().fail_next("ShellExecuteEx", 1, win::kAccessDenied);
  auto refused = os().processes().shell_open_and_wait("ms-settings:appsfeatures", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, win::kAccessDenied);

  auto lines = log_lines(pc, "shell.jsonl");
  ASSERT_EQ(lines.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i]["verb"], "open");
    EXPECT_EQ(lines[i]["wait"], true);
    EXPECT_EQ(lines[i]["file"], cases[i].file);
    EXPECT_EQ(lines[i]["parameters"], cases[i].parameters);
    EXPECT_EQ(lines[i]["outcome"], cases[i].outcome) << i;
  }
}

// A tool that never ends by itself is ended by the run's time limit, which is logged.
TEST(ToolEffectsConformance, AToolThatKeepsRunningIsEndedByTheTimeLimit) {
  test::TestPc pc([](PcConfig& config) {
    ToolRule hung;
    hung.program = kPowerShell;
    hung.args = {"**"};
    hung.keeps_running = true;
    hung.effects = {{EffectKind::MakeFolder, "C:\\Nunca", "", "", ""}};
    config.tools = {hung};
  });
  platform::RunOptions options;
  options.time_limit = std::chrono::seconds(120);
  auto run = os().processes().run(kPowerShell, {"-Command", "Get-Date"}, options);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, platform::kToolTimedOut);
  EXPECT_FALSE(pc.exists("C:\\Nunca"));
  auto lines = log_lines(pc, "tools.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["timeLimitMs"], 120000);
  EXPECT_EQ(lines[0]["error"], platform::kToolTimedOut);
}

// A tool that writes more than the run's output limit is ended and its run fails; the shell
// "open" that waits gives up at its time limit. Both limits are logged.
TEST(ToolEffectsConformance, OutputAndWaitLimitsEndTheRun) {
  test::TestPc pc([](PcConfig& config) {
    config.tools = {{kPowerShell, {"**"}, 0, std::string(2048, 'x'), ""}};
    ToolRule hung;
    hung.program = kUninstaller;
    hung.args = {"**"};
    hung.keeps_running = true;
    config.tools.push_back(hung);
  });
  platform::RunOptions options;
  options.output_limit = 2047;
  auto big = os().processes().run(kPowerShell, {"-Command", "Get-Date"}, options);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, platform::kToolOutputTooLarge);
  options.output_limit = 2048;
  auto fits = os().processes().run(kPowerShell, {"-Command", "Get-Date"}, options);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->out.size(), 2048u);
  EXPECT_EQ(log_lines(pc, "tools.jsonl")[0]["outputLimit"], 2047);

  auto waited = os().processes().shell_open_and_wait(kUninstaller, "/S", std::chrono::seconds(60));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code, platform::kToolTimedOut);
  EXPECT_EQ(log_lines(pc, "shell.jsonl")[0]["timeLimitMs"], 60000);
}

// The built-in powershell.exe: the Store removal script takes the family as a literal in which
// every quote character is doubled; an unknown script fails as PowerShell does; a rule answers
// before the built-in scripts.
TEST(ToolEffectsConformance, BuiltInPowerShellRemovesAStorePackageByItsQuotedFamily) {
  test::TestPc pc;
  auto with_quote = platform::emulated::default_store_package("Juego\xE2\x80\x99s");
  auto other = platform::emulated::default_store_package("Otro");
  platform::emulated::write_store_state(pc.dir(), json{{"packages", {with_quote, other}}});
  auto script = [](std::string family) {
    return std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                    "Bypass",     "-Command",
                                    "Get-AppxPackage -PackageFamilyName " + family +
                                        " | Remove-AppxPackage"};
  };
  // Not doubled, the quote closes the literal early: not the removal script.
  auto early = os().processes().run(kPowerShell, script("'Juego\xE2\x80\x99s_8wekyb3d8bbwe'"), {});
  ASSERT_TRUE(early);
  EXPECT_EQ(early->exit_code, 1u);
  EXPECT_EQ(platform::emulated::read_store_state(pc.dir())["packages"].size(), 2u);

  auto removed = os().processes().run(
      kPowerShell, script("'Juego\xE2\x80\x99\xE2\x80\x99s_8wekyb3d8bbwe'"), {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->exit_code, 0u);
  auto left = platform::emulated::read_store_state(pc.dir())["packages"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["Name"], "Otro");

  auto unknown = os().processes().run(kPowerShell, {"-Command", "Get-Nada -X 1"}, {});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->exit_code, 1u);
  EXPECT_NE(unknown->err.find("Get-Nada"), std::string::npos);

  pc.edit([](PcConfig& config) {
    config.tools = {{kPowerShell, {"**"}, 5, "", "denegado"}};
  });
  auto ruled = os().processes().run(kPowerShell, script("'Otro_8wekyb3d8bbwe'"), {});
  ASSERT_TRUE(ruled);
  EXPECT_EQ(ruled->exit_code, 5u);
  EXPECT_EQ(platform::emulated::read_store_state(pc.dir())["packages"].size(), 1u);
}

// The text of a UTF-16LE file with a byte-order mark whose characters are all ASCII; "?" marks
// a unit that is not.
std::string read_utf16le_ascii(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!bytes.starts_with("\xFF\xFE")) return "(no byte-order mark)";
  std::string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text.push_back(bytes[i + 1] == 0 && static_cast<unsigned char>(bytes[i]) < 0x80 ? bytes[i] : '?');
  }
  return text;
}

constexpr const char* kReg = "C:\\Windows\\System32\\reg.exe";

// reg.exe export writes the key with its values and subkeys as reg export does; delete removes
// it, a machine-wide key only with administrator rights; every failure is exit code 1.
TEST(RegConformance, ExportWritesTheKeyAndDeleteRemovesIt) {
  test::TestPc pc;
  const std::string key = std::string(kUninstallKey) + "\\Foo Bar 2.1";
  auto& reg = os().registry();
  ASSERT_TRUE(reg.set_value(Hive::CurrentUser, key, "DisplayName", RegValue::sz("Foo \"B\" C:\\x")));
  ASSERT_TRUE(reg.set_value(Hive::CurrentUser, key, "EstimatedSize", RegValue::dword(1024)));
  RegValue expand{platform::RegType::ExpandSz, "C:", {}, 0, {}};
  ASSERT_TRUE(reg.set_value(Hive::CurrentUser, key, "UninstallString", expand));
  ASSERT_TRUE(reg.set_value(Hive::CurrentUser, key + "\\Sub", "", RegValue::sz("x")));
  pc.mkdirs("C:\\Copias");

  const std::string full = "HKCU\\" + key;
  auto exported = os().processes().run(
      kReg, {"export", full, "C:\\Copias\\Foo.reg", "/y", "/reg:64"}, {});
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->exit_code, 0u);
  EXPECT_EQ(read_utf16le_ascii(pc.host("C:\\Copias\\Foo.reg")),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\" + key + "]\r\n"
            "\"DisplayName\"=\"Foo \\\"B\\\" C:\\\\x\"\r\n"
            "\"EstimatedSize\"=dword:00000400\r\n"
            "\"UninstallString\"=hex(2):43,00,3a,00,00,00\r\n\r\n"
            "[HKEY_CURRENT_USER\\" + key + "\\Sub]\r\n"
            "@=\"x\"\r\n\r\n");

  ASSERT_TRUE(reg.set_value(Hive::LocalMachine, key, "DisplayName", RegValue::sz("Foo")));
  struct Case {
    std::vector<std::string> args;
    bool elevated;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {{"export", full, "C:\\Copias\\Foo.reg", "/reg:64"}, false, 1},  // no /y: not replaced
      {{"export", full, "C:\\Falta\\Foo.reg", "/y"}, false, 1},       // no such folder
      {{"export", "HKCU\\Software\\Nada", "C:\\Copias\\n.reg", "/y"}, false, 1},
      {{"delete", full, "/reg:64"}, false, 1},  // without /f reg asks; nobody answers
      {{"delete", "HKLM\\" + key, "/f", "/reg:64"}, false, 1},
      {{"delete", full, "/f", "/reg:64"}, false, 0},
      {{"delete", full, "/f", "/reg:64"}, false, 1},  // gone already
      {{"delete", "HKEY_LOCAL_MACHINE\\" + key, "/f", "/reg:64"}, true, 0},
      {{"query", full}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    if (c.elevated) {
      std::string parameters;
      for (const auto& arg : c.args) parameters += "\"" + arg + "\" ";
      auto code = os().processes().run_elevated(kReg, parameters);
      ASSERT_TRUE(code);
      EXPECT_EQ(*code, c.code);
    } else {
      auto run = os().processes().run(kReg, c.args, {});
      ASSERT_TRUE(run);
      EXPECT_EQ(run->exit_code, c.code);
    }
  }
  EXPECT_FALSE(reg.key_exists(Hive::CurrentUser, key));
  EXPECT_FALSE(reg.key_exists(Hive::LocalMachine, key));
  EXPECT_TRUE(reg.key_exists(Hive::CurrentUser, kUninstallKey));
}

}  // namespace
}  // namespace quib
