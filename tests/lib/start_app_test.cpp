// The windowed start and end of quib: no display is a failure to build the application, and
// closing ends the process without waiting for the commands still running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "lib/application.h"
#include "platform/emulated/pc_seed.h"
#include "support/helper_process.h"

namespace {

using namespace std::chrono_literals;

// Keeps a command running for ever, says so, then quits as closing the window does.
QUIB_TEST_HELPER(quit_with_a_command_running) {
  (void)args;
  quib::app::Application app;
  std::promise<void> running;
  auto submitted = app.runtime().spawn_task([&running] {
    running.set_value();
    std::promise<void>().get_future().wait();
  });
  if (submitted != quib::app::Submitted::Queued) return 2;
  running.get_future().wait();
  std::printf("running\n");
  std::fflush(stdout);
  app.quit_now(7);
}

TEST(StartApp, ClosingEndsTheProcessWithoutWaitingForRunningCommands) {
  quib::test::HelperProcess helper("quit_with_a_command_running", {});
  ASSERT_EQ(helper.read_line(), "running");
  EXPECT_EQ(helper.wait_for(20s), 7);
}

TEST(StartApp, WithoutADisplayTheApplicationIsNotBuilt) {
  // quib is built beside quib-web.
  const char* web = std::getenv("QUIB_WEB");
  if (web == nullptr) GTEST_SKIP() << "QUIB_WEB is not set";
  std::string exe = (std::filesystem::path(web).parent_path() / "quib").string();
  auto dir = std::filesystem::temp_directory_path() /
             ("quib-no-display-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(quib::platform::emulated::create_pc(dir,
                                                  quib::platform::emulated::minimal_pc_config()));
  auto finished =
      quib::test::run_to_end({exe, "--pc", dir.string()}, {"DISPLAY", "WAYLAND_DISPLAY"}, 30s);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->err, "no se pudo arrancar Quib: no se puede abrir la pantalla\n");
  EXPECT_EQ(finished->code, 101);
}

}  // namespace
