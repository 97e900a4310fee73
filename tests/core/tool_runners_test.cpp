// Elevated starts and System32 tool paths on an emulated PC.
#include "core/tool_runners.h"

#include <gtest/gtest.h>

#include <string>

#include "base/command_line.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/test_pc.h"

namespace quib::core {
namespace {

using platform::emulated::ElevationPolicy;
using platform::emulated::PcConfig;

// Ends with the exit code given as its argument: what an elevated start of the program
// itself runs in these tests.
QUIB_TEST_HELPER(core_exit_with) { return args.size() == 1 ? std::stoi(args[0]) : 100; }

std::string helper_parameters(std::string_view code) {
  // Built from fixed words without NUL or line ends, so it cannot fail.
  return MUST(ParameterBuilder().bare("--helper").bare("core_exit_with").bare(code).build());
}

TEST(ToolRunnersTest, ElevatedStartGivesTheExitCode) {
  test::TestPc pc;
  const std::string self = *os().processes().own_executable();
  EXPECT_EQ(run_elevated(self, helper_parameters("3")), 3u);
  EXPECT_EQ(run_elevated(self, helper_parameters("0")), 0u);
}

// A declined prompt is the refusal; a start that fails otherwise says why, and a step past the
// limit says so; the caller's own text stands only for the refusal.
TEST(ToolRunnersTest, EachFailedStartSaysWhichFailureItWas) {
  const std::string not_started = "no se pudo empezar el paso con permisos de administrador: ";
  const std::string timed_out = "el paso con permisos de administrador no terminó en 2 horas";
  struct Case {
    const char* what;
    std::function<void(test::TestPc&)> prepare;
    std::string program;
    std::string error;
    std::string shown;  // with the caller's text "nada hecho" for a refusal
  };
  const Case cases[] = {
      {"refused prompt",
       [](test::TestPc& pc) {
         pc.edit([](PcConfig& c) { c.elevation = ElevationPolicy::Refuse; });
       },
       "", "no se concedió el permiso de administrador", "nada hecho"},
      {"ShellExecuteEx fails",
       [](test::TestPc& pc) {
         pc.pc().faults().fail_next("ShellExecuteEx", 1, win::kAccessDenied);
       },
       "", not_started + "Acceso denegado. (os error 5)", not_started + "Acceso denegado. (os error 5)"},
      {"missing program", [](test::TestPc&) {}, "C:\\Programas\\no-existe.exe",
       not_started + "El sistema no puede encontrar el archivo especificado. (os error 2)",
       not_started + "El sistema no puede encontrar el archivo especificado. (os error 2)"},
      // The wait's limit reached is the system's WAIT_TIMEOUT (258), injected here.
      {"past the limit",
       [](test::TestPc& pc) {
         pc.pc().faults().fail_next("ShellExecuteEx", 1, platform::kToolTimedOut);
       },
       "", timed_out, timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestPc pc;
    c.prepare(pc);
    const std::string program = c.program.empty() ? *os().processes().own_executable() : c.program;
    auto result = run_elevated(program, helper_parameters("3"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CoreError::invalid(c.error));
    EXPECT_EQ(elevated_failure_text(result.error(), "nada hecho"), c.shown);
  }
}

TEST(ToolRunnersTest, System32Path) {
  struct Case {
    const char* what;
    std::optional<std::string> folder;  // GetSystemDirectoryW's answer in pc.json
    bool fail_call;
    std::string name;
    std::string path;
  };
  std::string emoji_128;
  for (int i = 0; i < 128; ++i) emoji_128 += "😀";
  const std::string fallback = "C:\\Windows\\System32\\";
  // The buffer holds 260 UTF-16 units with the terminating NUL, so 259 units fit.
  const std::string fits = "D:\\" + std::string(256, 'y');
  const std::string too_long = "D:\\" + std::string(257, 'z');
  const Case cases[] = {
      {"normal", std::nullopt, false, "dism.exe", fallback + "dism.exe"},
      {"nested", std::nullopt, false, "WindowsPowerShell\\v1.0\\powershell.exe",
       fallback + "WindowsPowerShell\\v1.0\\powershell.exe"},
      {"other folder", "D:\\WINNT\\system32", false, "cmd.exe", "D:\\WINNT\\system32\\cmd.exe"},
      {"call fails", "D:\\WINNT\\system32", true, "dism.exe", fallback + "dism.exe"},
      {"300 characters", "D:\\" + std::string(297, 'x'), false, "schtasks.exe",
       fallback + "schtasks.exe"},
      {"259 units", fits, false, "cmd.exe", fits + "\\cmd.exe"},
      {"260 units", too_long, false, "cmd.exe", fallback + "cmd.exe"},
      // Counted in UTF-16 units: 3 + 2 × 128 = 259 fit, one more emoji (131 characters) not.
      {"259 wide units", "D:\\" + emoji_128, false, "cmd.exe", "D:\\" + emoji_128 + "\\cmd.exe"},
      {"261 wide units", "D:\\" + emoji_128 + "😀", false, "cmd.exe", fallback + "cmd.exe"},
  };
  for (const auto& c : cases) {
    test::TestPc pc;
    if (c.folder) pc.edit([&](PcConfig& config) { config.system_directory = *c.folder; });
    if (c.fail_call) pc.pc().faults().fail_next("GetSystemDirectory", 1, win::kAccessDenied);
    EXPECT_EQ(system32_path(c.name), c.path) << c.what;
  }
}

}  // namespace
}  // namespace quib::core
