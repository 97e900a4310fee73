// Named mutexes and processes of the platform, through quib::os() only: what the lock and
// tool-runner modules rely on, including several real processes sharing one emulated PC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/time_text.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/pc_log.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using nlohmann::json;
using platform::MutexState;
using platform::emulated::EmulatedPlatform;
using platform::emulated::PcConfig;
using platform::emulated::ToolRule;

constexpr const char* kSchtasks = "C:\\Windows\\System32\\schtasks.exe";
constexpr const char* kCmd = "C:\\Windows\\System32\\cmd.exe";
constexpr const char* kReg = "C:\\Windows\\System32\\reg.exe";
constexpr const char* kQuibExe = "C:\\Program Files\\Quib\\quib.exe";
constexpr const char* kRegNoKey =
    "ERROR: El sistema no pudo encontrar la clave o el valor del Registro especificados.\r\n";

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

[[noreturn]] void sleep_until_killed() {
  for (;;) pause();
}

// Takes the mutex ARGS[0] and says "held" or "busy". A holder gives it up on SIGUSR1 and says
// "released"; then it sleeps until killed.
QUIB_TEST_HELPER(hold_mutex) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  if (args.size() != 1 || !test::install_pc_from_environment()) return 90;
  auto created = os().mutexes().create(args[0]);
  if (!created.handle || created.already_existed) {
    created.handle.reset();
    say("busy");
    sleep_until_killed();
  }
  say("held");
  int signal_number = 0;
  sigwait(&usr1, &signal_number);
  created.handle->release();
  created.handle.reset();
  say("released");
  sleep_until_killed();
}

// What an elevated child saw, written to <pc>/child.json, then exits with ARGS[0].
QUIB_TEST_HELPER(exit_with) {
  if (args.empty()) return 90;
  json seen;
  const char* elevated = std::getenv(platform::emulated::kElevatedEnvVar);
  const char* pc = std::getenv(platform::emulated::kPcEnvVar);
  seen["elevatedVar"] = elevated ? elevated : "";
  seen["pcVar"] = pc ? pc : "";
  pollfd in{STDIN_FILENO, POLLIN, 0};
  char byte = 0;
  seen["stdinEmpty"] = poll(&in, 1, 0) == 1 && read(STDIN_FILENO, &byte, 1) == 0;
  seen["args"] = std::vector<std::string>(args.begin() + 1, args.end());
  seen["isElevated"] = test::install_pc_from_environment() && os().processes().is_elevated();
  if (pc == nullptr) return 91;
  std::ofstream(std::filesystem::path(pc) / "child.json") << seen.dump();
  return std::atoi(args[0].c_str());
}

// Writes "<pid> <QUIB_ELEVATED or ->" into the fifo ARGS[0] (a detached child has no pipe).
QUIB_TEST_HELPER(report_pid) {
  if (args.size() != 1) return 90;
  const char* elevated = std::getenv(platform::emulated::kElevatedEnvVar);
  std::ofstream fifo(args[0]);
  fifo << getpid() << ' ' << (elevated ? elevated : "-") << '\n';
  return 0;
}

std::map<std::string, std::string> pc_env(const test::TestPc& pc) { return pc.helper_env(); }

using test::log_lines;

std::chrono::system_clock::time_point at(const char* text) { return *parse_rfc3339(text); }

// ---------------------------------------------------------------------------------------------
// Named mutexes

TEST(MutexConformance, OfTwoProcessesExactlyOneWinsAndTheLoserHoldsNothing) {
  test::TestPc pc;
  const char* name = "Local\\QuibMantenimiento";
  test::HelperProcess first("hold_mutex", {name}, pc_env(pc));
  test::HelperProcess second("hold_mutex", {name}, pc_env(pc));
  auto first_says = first.read_line();
  auto second_says = second.read_line();
  ASSERT_TRUE(first_says && second_says);
  ASSERT_EQ(std::set<std::string>({*first_says, *second_says}),
            std::set<std::string>({"busy", "held"}));
  test::HelperProcess& winner = *first_says == "held" ? first : second;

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

TEST(MutexConformance, AReleasedMutexCanBeTakenAtOnce) {
  test::TestPc pc;
  const char* name = "Local\\QuibCopia";
  test::HelperProcess holder("hold_mutex", {name}, pc_env(pc));
  ASSERT_EQ(holder.read_line(), "held");
  EXPECT_TRUE(os().mutexes().create(name).already_existed);
  ::kill(holder.pid(), SIGUSR1);
  ASSERT_EQ(holder.read_line(), "released");
  auto taken = os().mutexes().create(name);
  ASSERT_TRUE(taken.handle);
  EXPECT_FALSE(taken.already_existed);

  // Within one process as well, even before the handle is destroyed.
  taken.handle->release();
  auto again = os().mutexes().create(name);
  EXPECT_TRUE(again.handle);
  EXPECT_FALSE(again.already_existed);
}

TEST(MutexConformance, AKilledHolderDoesNotBlockLaterTakes) {
  test::TestPc pc;
  const char* name = "Local\\QuibLimpiezaSistema";
  test::HelperProcess holder("hold_mutex", {name}, pc_env(pc));
  ASSERT_EQ(holder.read_line(), "held");
  holder.kill();
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  auto taken = os().mutexes().create(name);
  EXPECT_TRUE(taken.handle);
  EXPECT_FALSE(taken.already_existed);
}

TEST(MutexConformance, ProbeTellsHeldFromFreeAndLeavesNothingBehind) {
  test::TestPc pc;
  auto& mutexes = os().mutexes();
  EXPECT_EQ(mutexes.probe("Local\\QuibCopia"), MutexState::Free);
  auto taken = mutexes.create("Local\\QuibCopia");
  ASSERT_TRUE(taken.handle);
  EXPECT_FALSE(taken.already_existed);

  // Many probes in a row: the holder never accepts them, and they must all still see it.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(mutexes.probe("Local\\QuibCopia"), MutexState::Held);
  taken.handle.reset();
  EXPECT_EQ(mutexes.probe("Local\\QuibCopia"), MutexState::Free);

  test::HelperProcess holder("hold_mutex", {"Local\\QuibIA"}, pc_env(pc));
  ASSERT_EQ(holder.read_line(), "held");
  EXPECT_EQ(mutexes.probe("Local\\QuibIA"), MutexState::Held);
}

TEST(MutexConformance, LocalNamesBelongToTheSessionGlobalNamesToTheMachine) {
  test::TestPc pc;
  auto& mutexes = os().mutexes();
  auto local = mutexes.create("Local\\QuibCopia");
  auto global = mutexes.create("Global\\QuibCopia");
  ASSERT_TRUE(local.handle && global.handle);
  EXPECT_FALSE(global.already_existed);  // "Local\\" and "Global\\" are separate namespaces
  EXPECT_TRUE(mutexes.create("QuibCopia").already_existed);  // no prefix means "Local\\"

  pc.edit([](PcConfig& config) { config.session = 2; });
  EXPECT_EQ(mutexes.probe("Local\\QuibCopia"), MutexState::Free);
  auto other_session = mutexes.create("Local\\QuibCopia");
  EXPECT_TRUE(other_session.handle);
  EXPECT_FALSE(other_session.already_existed);
  EXPECT_EQ(mutexes.probe("Global\\QuibCopia"), MutexState::Held);
  EXPECT_TRUE(mutexes.create("Global\\QuibCopia").already_existed);
}

TEST(MutexConformance, TwoPcsDoNotShareMutexes) {
  test::TestPc first;
  test::TestPc second;  // installed now
  auto taken = os().mutexes().create("Local\\QuibMantenimiento");
  ASSERT_TRUE(taken.handle);
  test::HelperProcess other("hold_mutex", {"Local\\QuibMantenimiento"}, pc_env(first));
  EXPECT_EQ(other.read_line(), "held");
}

TEST(MutexConformance, InjectedFailures) {
  test::TestPc pc;
  auto& mutexes = os().mutexes();
  pc.pc().faults().fail_next("CreateMutex", 1, win::kAccessDenied);
  auto refused = mutexes.create("Local\\QuibIA");
  EXPECT_FALSE(refused.handle);
  EXPECT_FALSE(refused.already_existed);
  EXPECT_TRUE(mutexes.create("Local\\QuibIA").handle);  // nothing was left taken

  pc.pc().faults().fail_next("OpenMutex", 1, win::kAccessDenied);
  EXPECT_EQ(mutexes.probe("Local\\QuibNadie"), MutexState::Held);
  EXPECT_EQ(mutexes.probe("Local\\QuibNadie"), MutexState::Free);
}

// ---------------------------------------------------------------------------------------------
// Tool runs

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

TEST(ToolConformance, RulesAnswerByProgramAndArgumentPatterns) {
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

TEST(ToolConformance, LogsTheEnvironmentAndInputAndHonoursInjectedFailures) {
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
TEST(ToolConformance, ARuleCanLeaveADriveWithOtherFreeBytes) {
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

// ---------------------------------------------------------------------------------------------
// Elevated and detached starts

json read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

TEST(ElevatedConformance, OurOwnExecutableRunsElevatedAgainstTheSamePc) {
  test::TestPc pc(add_tool_rules);
  auto parameters = ParameterBuilder()
                        .bare("--helper")
                        .bare("exit_with")
                        .bare("3")
                        .quoted("C:\\Mi carpeta\\")
                        .bare("dijo \"hola\"")
                        .build();
  ASSERT_TRUE(parameters);
  // The own executable is recognised without regard to case.
  auto code = os().processes().run_elevated("c:\\program files\\QUIB\\Quib.exe", *parameters);
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, 3u);

  json seen = read_json_file(pc.dir() / "child.json");
  EXPECT_EQ(seen["elevatedVar"], "1");
  EXPECT_EQ(seen["pcVar"], pc.pc().pc_dir().string());
  EXPECT_EQ(seen["stdinEmpty"], true);
  EXPECT_EQ(seen["args"], json({"C:\\Mi carpeta\\", "dijo \"hola\""}));
  EXPECT_EQ(seen["isElevated"], true);

  auto lines = log_lines(pc, "elevated.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["program"], "c:\\program files\\QUIB\\Quib.exe");
  EXPECT_EQ(lines[0]["parameters"], *parameters);
  EXPECT_EQ(lines[0]["args"],
            json({"--helper", "exit_with", "3", "C:\\Mi carpeta\\", "dijo \"hola\""}));
  EXPECT_EQ(lines[0]["outcome"], "accepted");
  EXPECT_EQ(lines[0]["exitCode"], 3);
}

TEST(ElevatedConformance, ARefusedElevationStartsNothing) {
  test::TestPc pc([](PcConfig& config) {
    config.elevation = platform::emulated::ElevationPolicy::Refuse;
    add_tool_rules(config);
  });
  auto code =
      os().processes().run_elevated(*os().processes().own_executable(), "--helper exit_with 0");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().code, win::kCancelled);
  EXPECT_FALSE(std::filesystem::exists(pc.dir() / "child.json"));
  auto other = os().processes().run_elevated(kCmd, "");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, win::kCancelled);

  auto lines = log_lines(pc, "elevated.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["outcome"], "refused");
  EXPECT_EQ(lines[1]["outcome"], "refused");
  EXPECT_TRUE(log_lines(pc, "tools.jsonl").empty());
}

TEST(ElevatedConformance, OtherProgramsAreAnsweredByTheRulesWithSplitArguments) {
  test::TestPc pc([](PcConfig& config) { config.tools = {{kCmd, {"/c", "**"}, 4, "", ""}}; });
  auto code = os().processes().run_elevated(kCmd, "/c \"reg export \\\"HKLM\\x\\\" a.reg\"");
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 4u);
  auto missing = os().processes().run_elevated("C:\\Windows\\System32\\dism.exe", "/Online");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, win::kCancelled);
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

using test::read_fifo_line;

TEST(DetachedConformance, OurOwnExecutableStartsAsARealDetachedProcess) {
  test::TestPc pc(add_tool_rules);
  auto fifo = pc.dir() / "child.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto parameters = ParameterBuilder().bare("--helper").bare("report_pid").quoted(fifo.string());
  auto pid = os().processes().start_detached(*os().processes().own_executable(),
                                             MUST(parameters.build()));  // no control characters
  ASSERT_TRUE(pid) << pid.error().text();
  EXPECT_EQ(read_fifo_line(fifo), std::to_string(*pid) + " -");

  auto ruled = os().processes().start_detached(kSchtasks, "/Run /TN QuibMantenimiento");
  ASSERT_TRUE(ruled);
  EXPECT_NE(*ruled, *pid);
  auto missing = os().processes().start_detached("C:\\Windows\\notepad.exe", "C:\\");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, win::kFileNotFound);

  auto lines = log_lines(pc, "detached.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["pid"], *pid);
  EXPECT_EQ(lines[1]["args"], json({"/Run", "/TN", "QuibMantenimiento"}));
  EXPECT_EQ(lines[2]["error"], win::kFileNotFound);
}

TEST(ProcessConformance, SnapshotAndFactsAboutTheCurrentProcess) {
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

}  // namespace
}  // namespace quib
