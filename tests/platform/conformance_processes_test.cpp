// Named mutexes and processes of the platform, through quib::os() only: what the lock and
// tool-runner modules rely on, with several real processes sharing one machine. The cases run on
// the test machine of each backend; the helpers are this test binary started again. The cases
// that change the emulated PC itself (its session, a second PC, injected faults, the elevation
// policy, its tool rules, its logs and process list) run there only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "base/text.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/test_machine.h"

#if !defined(_WIN32)
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/time_text.h"
#include "platform/emulated/emulated_platform.h"
#include "support/pc_log.h"
#include "support/test_pc.h"
#endif

namespace quib {
namespace {

using platform::MutexState;

// The exit code of a helper that the test killed: 128 + SIGKILL on Linux, and the code
// HelperProcess::kill ends it with on Windows.
constexpr int kKilled = 137;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

[[noreturn]] void sleep_until_killed() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Waits (for at most 20 seconds) until the machine has the file `path`: how a test hears from a
// process that it cannot wait for, or tells a helper to go on.
bool wait_for_file(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!os().files().stat(path, platform::Follow::NoLinks)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Takes the mutex ARGS[0] and says "held" or "busy". A holder gives it up once the machine has
// the file ARGS[1], closes its handle and says "released"; then it sleeps until killed.
QUIB_TEST_HELPER(hold_mutex) {
  if (args.size() != 2 || !test::install_machine_from_environment()) return 90;
  auto created = os().mutexes().create(args[0]);
  if (!created.handle || created.already_existed) {
    created.handle.reset();
    say("busy");
    sleep_until_killed();
  }
  say("held");
  if (!wait_for_file(args[1])) return 91;
  created.handle->release();
  created.handle.reset();
  say("released");
  sleep_until_killed();
}

// Started by the program through the machine (elevated or detached): writes what it saw into
// the machine's file ARGS[0], one fact a line ("pid N", "elevated yes|no", then "arg TEXT" for
// each argument after ARGS[1]; on the emulated PC also what its variables and standard input
// were), and exits with ARGS[1]. The file is written whole under another name and renamed.
QUIB_TEST_HELPER(report_start) {
  if (args.size() < 2 || !test::install_machine_from_environment()) return 90;
  auto& processes = os().processes();
  std::string report = "pid " + std::to_string(processes.current_pid()) + "\n";
  report += std::string("elevated ") + (processes.is_elevated() ? "yes" : "no") + "\n";
  for (std::size_t i = 2; i < args.size(); ++i) report += "arg " + args[i] + "\n";
#if !defined(_WIN32)
  const char* elevated = std::getenv(platform::emulated::kElevatedEnvVar);
  const char* pc = std::getenv(platform::emulated::kPcEnvVar);
  report += std::string("elevated variable ") + (elevated ? elevated : "-") + "\n";
  report += std::string("pc variable ") + (pc ? pc : "-") + "\n";
  pollfd in{STDIN_FILENO, POLLIN, 0};
  char byte = 0;
  const bool stdin_empty = poll(&in, 1, 0) == 1 && read(STDIN_FILENO, &byte, 1) == 0;
  report += std::string("stdin ") + (stdin_empty ? "empty" : "open") + "\n";
#endif
  if (!platform::write_file(os().files(), args[0] + ".part", report)) return 92;
  if (!os().files().rename(args[0] + ".part", args[0])) return 93;
  return std::atoi(args[1].c_str());
}

// Waits until the machine has the file ARGS[0], then ends with 0: an elevated step that takes
// as long as the test wants.
QUIB_TEST_HELPER(wait_for_go) {
  if (args.size() != 1 || !test::install_machine_from_environment()) return 90;
  return wait_for_file(args[0]) ? 0 : 91;
}

// The lines of a helper's report.
std::vector<std::string> report_lines(const test::TestMachine& machine, const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = machine.read(path);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// A mutex name of this test process, so that test processes running side by side on one
// machine never meet.
std::string mutex_name(std::string_view base) {
  return std::string(base) + "-" + std::to_string(os().processes().current_pid());
}

class MutexConformance : public testing::Test {
 protected:
  // Starts a helper that takes the mutex `name`; it releases it once `go()` is called.
  std::unique_ptr<test::HelperProcess> holder(const std::string& name) {
    return std::make_unique<test::HelperProcess>(
        "hold_mutex", std::vector<std::string>{name, go_file_}, machine_.helper_env());
  }
  void go() { machine_.write(go_file_); }

  test::TestMachine machine_;
  const std::string go_file_ = machine_.scratch() + "\\suelta";
};

// ---------------------------------------------------------------------------------------------
// Named mutexes

TEST_F(MutexConformance, OfTwoProcessesExactlyOneWinsAndTheLoserHoldsNothing) {
  const std::string name = mutex_name("Local\\QuibMantenimiento");
  auto first = holder(name);
  auto second = holder(name);
  auto first_says = first->read_line();
  auto second_says = second->read_line();
  ASSERT_TRUE(first_says && second_says);
  ASSERT_EQ(std::set<std::string>({*first_says, *second_says}),
            std::set<std::string>({"busy", "held"}));
  test::HelperProcess& winner = *first_says == "held" ? *first : *second;

  auto taken = os().mutexes().create(name);
  EXPECT_TRUE(taken.already_existed);
  EXPECT_EQ(os().mutexes().probe(name), MutexState::Held);
  taken.handle.reset();

  // The loser still runs: once the winner is gone nothing may keep the mutex alive.
  winner.kill();
  winner.wait();
  auto after = os().mutexes().create(name);
  EXPECT_TRUE(after.handle);
  EXPECT_FALSE(after.already_existed);
}

TEST_F(MutexConformance, AReleasedMutexCanBeTakenAtOnce) {
  const std::string name = mutex_name("Local\\QuibCopia");
  auto held = holder(name);
  ASSERT_EQ(held->read_line(), "held");
  EXPECT_TRUE(os().mutexes().create(name).already_existed);
  go();
  ASSERT_EQ(held->read_line(), "released");
  auto taken = os().mutexes().create(name);
  ASSERT_TRUE(taken.handle);
  EXPECT_FALSE(taken.already_existed);

  // Within one process, released but with its handle still open: the emulated PC frees the name
  // at once, while Windows keeps the mutex while any handle is open, so that creating it again
  // opens the existing one.
  taken.handle->release();
  auto again = os().mutexes().create(name);
  EXPECT_TRUE(again.handle);
  EXPECT_EQ(again.already_existed, !test::kEmulatedMachine);
  again.handle.reset();
  taken.handle.reset();
  EXPECT_EQ(os().mutexes().probe(name), MutexState::Free);
}

TEST_F(MutexConformance, AKilledHolderDoesNotBlockLaterTakes) {
  const std::string name = mutex_name("Local\\QuibLimpiezaSistema");
  auto held = holder(name);
  ASSERT_EQ(held->read_line(), "held");
  held->kill();
  EXPECT_EQ(held->wait(), kKilled);
  auto taken = os().mutexes().create(name);
  EXPECT_TRUE(taken.handle);
  EXPECT_FALSE(taken.already_existed);
}

TEST_F(MutexConformance, ProbeTellsHeldFromFreeAndLeavesNothingBehind) {
  auto& mutexes = os().mutexes();
  const std::string name = mutex_name("Local\\QuibCopia");
  EXPECT_EQ(mutexes.probe(name), MutexState::Free);
  auto taken = mutexes.create(name);
  ASSERT_TRUE(taken.handle);
  EXPECT_FALSE(taken.already_existed);

  // Many probes in a row: the holder never accepts them, and they must all still see it.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(mutexes.probe(name), MutexState::Held);
  taken.handle.reset();
  EXPECT_EQ(mutexes.probe(name), MutexState::Free);

  const std::string other = mutex_name("Local\\QuibIA");
  auto held = holder(other);
  ASSERT_EQ(held->read_line(), "held");
  EXPECT_EQ(mutexes.probe(other), MutexState::Held);
}

TEST_F(MutexConformance, LocalAndGlobalNamesAreSeparate) {
  auto& mutexes = os().mutexes();
  const std::string name = mutex_name("QuibCopia");
  auto local = mutexes.create("Local\\" + name);
  auto global = mutexes.create("Global\\" + name);
  ASSERT_TRUE(local.handle && global.handle);
  EXPECT_FALSE(global.already_existed);  // "Local\\" and "Global\\" are separate namespaces
  EXPECT_TRUE(mutexes.create(name).already_existed);  // no prefix means "Local\\"
}

// ---------------------------------------------------------------------------------------------
// Starts of our own executable

TEST(StartConformance, OurOwnExecutableRunsElevatedWithItsArgumentsAndExitCode) {
  test::TestMachine machine;
  const std::string report = machine.scratch() + "\\informe.txt";
  auto parameters = ParameterBuilder()
                        .bare("--helper")
                        .bare("report_start")
                        .quoted(report)
                        .bare("3")
                        .quoted("C:\\Mi carpeta\\")
                        .bare("dijo \"hola\"")
                        .build();
  ASSERT_TRUE(parameters);
  auto self = os().processes().own_executable();
  ASSERT_TRUE(self);
  // Our own executable is known by any spelling of its path.
  const std::string spelt = text::to_lower(*self);
  auto code = os().processes().run_elevated(spelt, *parameters);
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, 3u);
  auto lines = report_lines(machine, report);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "elevated yes");
  EXPECT_EQ(lines[2], "arg C:\\Mi carpeta\\");
  EXPECT_EQ(lines[3], "arg dijo \"hola\"");
  EXPECT_NE(lines[0], "pid " + std::to_string(os().processes().current_pid()));
#if !defined(_WIN32)
  // The emulated PC starts it against the same PC, flagged elevated, with nothing to read, and
  // logs the start with the arguments split from the parameters.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[4], "elevated variable 1");
  EXPECT_EQ(lines[5], "pc variable " + machine.pc().pc().pc_dir().string());
  EXPECT_EQ(lines[6], "stdin empty");
  auto logged = test::log_lines(machine.pc(), "elevated.jsonl");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["program"], spelt);
  EXPECT_EQ(logged[0]["parameters"], *parameters);
  EXPECT_EQ(logged[0]["args"], nlohmann::json({"--helper", "report_start", report, "3",
                                               "C:\\Mi carpeta\\", "dijo \"hola\""}));
  EXPECT_EQ(logged[0]["outcome"], "accepted");
  EXPECT_EQ(logged[0]["exitCode"], 3);
#endif
}

TEST(StartConformance, AnElevatedRunStillGoingAtItsLimitFailsAndIsLeftRunning) {
  test::TestMachine machine;
  const std::string go = machine.scratch() + "\\adelante.txt";
  auto parameters = ParameterBuilder().bare("--helper").bare("wait_for_go").quoted(go).build();
  ASSERT_TRUE(parameters);
  auto code = os().processes().run_elevated(*os().processes().own_executable(), *parameters,
                                            std::chrono::milliseconds(0));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().code, platform::kToolTimedOut);
  // The step goes on and ends on its own.
  ASSERT_TRUE(platform::write_file(os().files(), go, "1"));
#if !defined(_WIN32)
  auto logged = test::log_lines(machine.pc(), "elevated.jsonl");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["outcome"], "timed out");
#endif
}

TEST(StartConformance, OurOwnExecutableStartsAsARealDetachedProcess) {
  test::TestMachine machine;
  const std::string report = machine.scratch() + "\\informe.txt";
  auto parameters = ParameterBuilder().bare("--helper").bare("report_start").quoted(report).bare("0");
  auto pid = os().processes().start_detached(*os().processes().own_executable(),
                                             MUST(parameters.build()));  // no control characters
  ASSERT_TRUE(pid) << pid.error().text();
  ASSERT_TRUE(wait_for_file(report));
  auto lines = report_lines(machine, report);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "pid " + std::to_string(*pid));
  EXPECT_NE(*pid, os().processes().current_pid());
  // A program that is not there does not start.
  auto missing = os().processes().start_detached(machine.scratch() + "\\nada.exe", "C:\\");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, win::kFileNotFound);
#if !defined(_WIN32)
  // Not elevated, and against the same PC; both starts are logged.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "elevated no");
  EXPECT_EQ(lines[2], "elevated variable -");
  EXPECT_EQ(lines[3], "pc variable " + machine.pc().pc().pc_dir().string());
  auto logged = test::log_lines(machine.pc(), "detached.jsonl");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["pid"], *pid);
  EXPECT_EQ(logged[1]["error"], win::kFileNotFound);
#endif
}

TEST(ProcessConformance, FactsOfTheCurrentProcess) {
  test::TestMachine machine;
  auto& processes = os().processes();
  auto self = processes.own_executable();
  ASSERT_TRUE(self);
  // The emulated PC names its own executable where the PC installs it, not the host's file.
  if (!test::kEmulatedMachine) {
    EXPECT_TRUE(os().files().stat(*self, platform::Follow::Links)) << *self;
  }
  const std::string sid = processes.current_user_sid();
  EXPECT_TRUE(sid.starts_with("S-1-5-")) << sid;
  // The process list holds this process.
  bool listed = false;
  for (const auto& entry : processes.snapshot()) listed = listed || entry.pid == processes.current_pid();
  EXPECT_TRUE(listed);
  // What the token says of elevation, for the record (Wine's token reports it as it is set up).
  std::printf("elevated: %s\n", processes.is_elevated() ? "yes" : "no");
  RecordProperty("elevated", processes.is_elevated() ? "yes" : "no");
}

#if !defined(_WIN32)
using nlohmann::json;
using platform::emulated::PcConfig;
using platform::emulated::ToolRule;

constexpr const char* kSchtasks = "C:\\Windows\\System32\\schtasks.exe";
constexpr const char* kCmd = "C:\\Windows\\System32\\cmd.exe";
constexpr const char* kReg = "C:\\Windows\\System32\\reg.exe";
constexpr const char* kQuibExe = "C:\\Program Files\\Quib\\quib.exe";
constexpr const char* kRegNoKey =
    "ERROR: El sistema no pudo encontrar la clave o el valor del Registro especificados.\r\n";

using test::log_lines;

std::chrono::system_clock::time_point at(const char* text) { return *parse_rfc3339(text); }

TEST_F(MutexConformance, LocalNamesBelongToTheSessionGlobalNamesToTheMachineOnTheEmulatedPc) {
  auto& mutexes = os().mutexes();
  auto local = mutexes.create("Local\\QuibCopia");
  auto global = mutexes.create("Global\\QuibCopia");
  ASSERT_TRUE(local.handle && global.handle);
  machine_.pc().edit([](PcConfig& config) { config.session = 2; });
  EXPECT_EQ(mutexes.probe("Local\\QuibCopia"), MutexState::Free);
  auto other_session = mutexes.create("Local\\QuibCopia");
  EXPECT_TRUE(other_session.handle);
  EXPECT_FALSE(other_session.already_existed);
  EXPECT_EQ(mutexes.probe("Global\\QuibCopia"), MutexState::Held);
  EXPECT_TRUE(mutexes.create("Global\\QuibCopia").already_existed);
}

TEST_F(MutexConformance, TwoPcsDoNotShareMutexesOnTheEmulatedPc) {
  test::TestPc first;
  test::TestPc second;  // installed now
  auto taken = os().mutexes().create("Local\\QuibMantenimiento");
  ASSERT_TRUE(taken.handle);
  test::HelperProcess other("hold_mutex", {"Local\\QuibMantenimiento", "C:\\nunca"},
                            first.helper_env());
  EXPECT_EQ(other.read_line(), "held");
}

TEST_F(MutexConformance, InjectedFailuresOnTheEmulatedPc) {
  auto& mutexes = os().mutexes();
  auto& pc = machine_.pc();
  pc.pc().faults().fail_next("CreateMutex", 1, win::kAccessDenied);
  auto refused = mutexes.create("Local\\QuibIA");
  EXPECT_FALSE(refused.handle);
  EXPECT_FALSE(refused.already_existed);
  EXPECT_TRUE(mutexes.create("Local\\QuibIA").handle);  // nothing was left taken

  pc.pc().faults().fail_next("OpenMutex", 1, win::kAccessDenied);
  EXPECT_EQ(mutexes.probe("Local\\QuibNadie"), MutexState::Held);
  EXPECT_EQ(mutexes.probe("Local\\QuibNadie"), MutexState::Free);
}

void add_tool_rules(PcConfig& config) {
  config.quib_exe = kQuibExe;
  config.tools = {
      {kSchtasks, {"/Query", "/TN", "Quib*"}, 0, "Listo\r\n", ""},
      {kSchtasks, {"/Run", "**"}, 1, "", "ERROR: no existe"},
      {kSchtasks, {"**"}, 7, "", ""},
      {kCmd, {}, 0, "", ""},
      {kReg, {"export", "HKLM\\*\\Uninstall\\*", "*.reg"}, 0, "exportado", ""},
  };
}

TEST(ToolConformance, RulesAnswerByProgramAndArgumentPatternsOnTheEmulatedPc) {
  test::TestPc pc(add_tool_rules);
  pc.pc().set_fixed_clock(at("2024-05-01T09:30:00Z"));
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int expected;  // exit code, or -N for error N
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {kSchtasks, {"/Query", "/TN", "QuibMantenimiento"}, 0, "Listo\r\n", ""},
      {"c:\\windows\\SYSTEM32\\SchTasks.EXE", {"/Query", "/TN", "Quib"}, 0, "Listo\r\n", ""},
      {kSchtasks, {"/Query", "/TN", "Otra"}, 7, "", ""},  // the first matching rule wins
      {kSchtasks, {"/Query", "/TN"}, 7, "", ""},
      {kSchtasks, {"/Query", "/tn", "QuibX"}, 7, "", ""},  // arguments keep their case
      {kSchtasks, {"/Run"}, 1, "", "ERROR: no existe"},
      {kSchtasks, {"/Run", "/TN", "Quib Diaria"}, 1, "", "ERROR: no existe"},
      {kSchtasks, {}, 7, "", ""},
      {kCmd, {}, 0, "", ""},
      {kCmd, {"/c"}, -2, "", ""},
      {kReg,
       {"export", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A1}",
        "C:\\Users\\usuario\\AppData\\Local\\Temp\\copia.reg"},
       0,
       "exportado",
       ""},
      // Past the rules, the built-in reg.exe answers: there is no such key.
      {kReg, {"export", "HKLM\\SOFTWARE\\Uninstall\\{A1}", "copia.txt"}, 1, "", kRegNoKey},
      {kReg, {"export", "HKCU\\SOFTWARE\\Uninstall\\{A1}", "copia.reg"}, 1, "", kRegNoKey},
      {"C:\\Windows\\System32\\dism.exe", {"/Online"}, -2, "", ""},
  };
  for (const Case& c : cases) {
    auto run = os().processes().run(c.program, c.args, {});
    if (c.expected < 0) {
      ASSERT_FALSE(run) << c.program << " " << c.args.size();
      EXPECT_EQ(run.error().code, static_cast<std::uint32_t>(-c.expected));
    } else {
      ASSERT_TRUE(run) << c.program << " " << c.args.size();
      EXPECT_EQ(run->exit_code, static_cast<std::uint32_t>(c.expected));
      EXPECT_EQ(run->out, c.out);
      EXPECT_EQ(run->err, c.err);
    }
  }

  auto lines = log_lines(pc, "tools.jsonl");
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    json expected = {{"at", "2024-05-01T09:30:00Z"},
                     {"program", cases[i].program},
                     {"args", cases[i].args},
                     {"elevated", false}};
    if (cases[i].expected < 0) {
      expected["error"] = -cases[i].expected;
    } else {
      expected["exitCode"] = cases[i].expected;
    }
    EXPECT_EQ(lines[i], expected) << i;
  }
}

TEST(ToolConformance, LogsTheEnvironmentAndInputAndHonoursInjectedFailuresOnTheEmulatedPc) {
  test::TestPc pc(add_tool_rules);
  platform::RunOptions options;
  options.environment = {{"QUIB_RUTA", "C:\\Mi carpeta"}};
  options.input = "datos";
  ASSERT_TRUE(os().processes().run(kCmd, {}, options));
  pc.pc().faults().fail_next("CreateProcess", 1, win::kAccessDenied);
  auto failed = os().processes().run(kCmd, {}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, win::kAccessDenied);

  auto lines = log_lines(pc, "tools.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["environment"], json({{"QUIB_RUTA", "C:\\Mi carpeta"}}));
  EXPECT_EQ(lines[0]["input"], "datos");
  EXPECT_EQ(lines[1]["error"], win::kAccessDenied);
}

// A cleaner's rule leaves the drive with the free bytes it names, each time it answers, and a
// rule that does not answer the run changes nothing.
TEST(ToolConformance, ARuleCanLeaveADriveWithOtherFreeBytesOnTheEmulatedPc) {
  const std::string dism = "C:\\Windows\\System32\\dism.exe";
  test::TestPc pc([&](PcConfig& config) {
    ToolRule rule;
    rule.program = dism;
    rule.args = {"/Online"};
    rule.exit_code = static_cast<std::uint32_t>(-1);
    rule.free_bytes_after = {{'C', 7000}};
    config.tools.push_back(rule);
  });
  auto free_of_c = [] { return os().volumes().disk_space("C:\\").value().free_bytes; };
  std::uint64_t before = free_of_c();
  ASSERT_NE(before, 7000U);
  ASSERT_FALSE(os().processes().run(dism, {"/Otra"}, {}));
  EXPECT_EQ(free_of_c(), before);
  auto run = os().processes().run(dism, {"/Online"}, {});
  ASSERT_TRUE(run);
  EXPECT_EQ(static_cast<std::int32_t>(run->exit_code), -1);
  EXPECT_EQ(free_of_c(), 7000U);
  pc.edit([](PcConfig& config) { config.drive('C')->free_bytes = 1; });
  ASSERT_TRUE(os().processes().run(dism, {"/Online"}, {}));
  EXPECT_EQ(free_of_c(), 7000U);
}

TEST(StartConformance, ARefusedElevationStartsNothingOnTheEmulatedPc) {
  test::TestPc pc([](PcConfig& config) {
    config.elevation = platform::emulated::ElevationPolicy::Refuse;
    add_tool_rules(config);
  });
  auto code =
      os().processes().run_elevated(*os().processes().own_executable(), "--helper report_start C:\\informe.txt 0");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().code, win::kCancelled);
  EXPECT_FALSE(pc.exists("C:\\informe.txt"));
  auto other = os().processes().run_elevated(kCmd, "");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, win::kCancelled);

  auto lines = log_lines(pc, "elevated.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["outcome"], "refused");
  EXPECT_EQ(lines[1]["outcome"], "refused");
  EXPECT_TRUE(log_lines(pc, "tools.jsonl").empty());
}

TEST(StartConformance, OtherProgramsAreAnsweredByTheRulesWithSplitArgumentsOnTheEmulatedPc) {
  test::TestPc pc([](PcConfig& config) { config.tools = {{kCmd, {"/c", "**"}, 4, "", ""}}; });
  auto code = os().processes().run_elevated(kCmd, "/c \"reg export \\\"HKLM\\x\\\" a.reg\"");
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 4u);
  auto missing = os().processes().run_elevated("C:\\Windows\\System32\\dism.exe", "/Online");
  ASSERT_FALSE(missing);
  // A program that cannot start is no refusal: its own error.
  EXPECT_EQ(missing.error().code, win::kFileNotFound);
  pc.pc().faults().fail_next("ShellExecuteEx", 1, win::kCancelled);
  EXPECT_FALSE(os().processes().run_elevated(kCmd, "/c x"));

  auto tools = log_lines(pc, "tools.jsonl");
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["args"], json({"/c", "reg export \"HKLM\\x\" a.reg"}));
  EXPECT_EQ(tools[0]["elevated"], true);
  EXPECT_EQ(tools[1]["error"], win::kFileNotFound);
  auto elevated = log_lines(pc, "elevated.jsonl");
  ASSERT_EQ(elevated.size(), 3u);
  EXPECT_EQ(elevated[0]["outcome"], "accepted");
  EXPECT_EQ(elevated[1]["outcome"], "failed");
  EXPECT_EQ(elevated[2]["outcome"], "failed");
}

TEST(StartConformance, ADetachedStartOfAnotherProgramIsAnsweredByTheRulesOnTheEmulatedPc) {
  test::TestPc pc(add_tool_rules);
  auto ruled = os().processes().start_detached(kSchtasks, "/Run /TN QuibMantenimiento");
  ASSERT_TRUE(ruled);
  EXPECT_NE(*ruled, os().processes().current_pid());
  auto unknown = os().processes().start_detached("C:\\Windows\\notepad.exe", "C:\\");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, win::kFileNotFound);

  auto lines = log_lines(pc, "detached.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["args"], json({"/Run", "/TN", "QuibMantenimiento"}));
  EXPECT_EQ(lines[1]["error"], win::kFileNotFound);
}

// The process list is the one the PC's state describes, with this process last, and the facts of
// the current process are those pc.json gives.
TEST(ProcessConformance, SnapshotAndFactsFromThePcOnTheEmulatedPc) {
  test::TestPc pc([](PcConfig& config) {
    config.quib_exe = kQuibExe;
    config.user_sid = "S-1-5-21-1-2-3-1001";
  });
  auto& processes = os().processes();
  auto only_self = processes.snapshot();
  ASSERT_EQ(only_self.size(), 1u);
  EXPECT_EQ(only_self[0].pid, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(only_self[0].image_name, "quib.exe");
  EXPECT_EQ(only_self[0].path, "C:\\Program Files\\Quib\\quib.exe");

  std::ofstream(pc.dir() / "state" / "processes.json")
      << R"([{"pid": 4, "imageName": "System", "path": ""},
             {"pid": 1200, "imageName": "explorer.exe", "path": "C:\\Windows\\explorer.exe"}])";
  auto listed = processes.snapshot();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].pid, 4u);
  EXPECT_EQ(listed[0].image_name, "System");
  EXPECT_EQ(listed[1].pid, 1200u);
  EXPECT_EQ(listed[1].path, "C:\\Windows\\explorer.exe");
  EXPECT_EQ(listed[2].pid, static_cast<std::uint32_t>(getpid()));

  EXPECT_EQ(processes.own_executable(), "C:\\Program Files\\Quib\\quib.exe");
  EXPECT_EQ(processes.current_user_sid(), "S-1-5-21-1-2-3-1001");
  EXPECT_FALSE(processes.is_elevated());
  EXPECT_EQ(processes.current_pid(), static_cast<std::uint32_t>(getpid()));
}

#endif

}  // namespace
}  // namespace quib
