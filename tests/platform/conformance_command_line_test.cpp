// The command line a started program receives: every argument, however hostile, reaches the
// child exactly as given. The child is this test binary, which prints what its C runtime's rules
// (CommandLineToArgvW) split its command line into.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/test_machine.h"
#if defined(_WIN32)
#include "platform/windows/windows_platform.h"
#endif

namespace quib {
namespace {

std::string hex_of(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

// Prints each argument after the helper's name in hexadecimal, one a line, read from the wide
// command line on Windows (the narrow argv is in the ANSI code page there).
QUIB_TEST_HELPER(print_args) {
#if defined(_WIN32)
  (void)args;
  std::vector<std::string> all = platform::windows::prepare_process();
  // The program, "--helper" and the helper's name come first.
  std::vector<std::string> mine(all.size() > 3 ? all.begin() + 3 : all.end(), all.end());
#else
  const std::vector<std::string>& mine = args;
#endif
  for (const std::string& arg : mine) std::printf("%s\n", hex_of(arg).c_str());
  return 0;
}

TEST(CommandLineConformance, HostileArgumentsReachTheChildExactly) {
  if (test::kEmulatedMachine) {
    GTEST_SKIP() << "the emulated PC starts no program of the host: the splitting rules are "
                    "checked against the splitter in tests/base";
  }
  test::TestMachine machine;
  const std::vector<std::string> hostile{
      "",
      "simple",
      "con espacios",
      "\"",
      "a\"b",
      "\\\"",
      "a\\\\\"b",
      "final\\",
      "final\\\\",
      "C:\\Program Files\\",
      "\\\\servidor\\recurso",
      "&|^%PATH%<>",
      "tab\there",
      "ñandú 日本 😀",
      "\"\"",
      " ",
      "--helper",
  };
  std::vector<std::string> args{"--helper", "print_args"};
  args.insert(args.end(), hostile.begin(), hostile.end());
  auto self = os().processes().own_executable();
  ASSERT_TRUE(self);
  auto ran = os().processes().run(*self, args, {});
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->exit_code, 0u) << ran->err;
  std::string expected;
  for (const auto& arg : hostile) expected += hex_of(arg) + "\n";
  EXPECT_EQ(ran->out, expected);
}

// Writes ARGS[0] bytes "x" to standard output.
QUIB_TEST_HELPER(print_bytes) {
  if (args.size() != 1) return 90;
  const std::string out(std::stoul(args[0]), 'x');
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Never ends by itself: waits on a future that nothing fulfils.
QUIB_TEST_HELPER(never_ends) {
  (void)args;
  std::promise<void> never;
  never.get_future().wait();
  return 0;
}

// A tool that writes more than its output limit, or outlives its time limit, is ended and the run
// fails with the limit's error; one within both limits gives all it wrote.
TEST(CommandLineConformance, ToolRunsEndAtTheirLimits) {
  if (test::kEmulatedMachine) {
    GTEST_SKIP() << "the emulated PC answers tools from its rules: the limits are checked in "
                    "ToolConformance";
  }
  test::TestMachine machine;
  auto self = os().processes().own_executable();
  ASSERT_TRUE(self);
  struct Case {
    const char* what;
    std::vector<std::string> helper;
    std::optional<std::size_t> output_limit;
    std::optional<std::chrono::milliseconds> time_limit;
    std::uint32_t error;  // 0: ran
  };
  const Case cases[] = {
      {"within the output limit", {"print_bytes", "1000"}, 1000, std::nullopt, 0},
      {"over the output limit", {"print_bytes", "200000"}, 1000, std::nullopt,
       platform::kToolOutputTooLarge},
      {"over the time limit", {"never_ends"}, std::nullopt, std::chrono::milliseconds(300),
       platform::kToolTimedOut},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--helper"};
    args.insert(args.end(), c.helper.begin(), c.helper.end());
    platform::RunOptions options;
    options.output_limit = c.output_limit;
    options.time_limit = c.time_limit;
    auto ran = os().processes().run(*self, args, options);
    if (c.error == 0) {
      ASSERT_TRUE(ran) << c.what << ": " << ran.error().text();
      EXPECT_EQ(ran->exit_code, 0u) << c.what;
      EXPECT_EQ(ran->out, std::string(1000, 'x')) << c.what;
    } else {
      ASSERT_FALSE(ran) << c.what;
      EXPECT_EQ(ran.error().code, c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace quib
