// The analysis inside the application: an application that ends while a run walks stops the
// run and waits for it, so nothing is sent through the application after it is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "commands/app_state.h"
#include "core/analyzer_test_support.h"
#include "lib/application.h"

namespace quib {
namespace {

TEST(AnalysisInTheApplication, AnApplicationEndingMidWalkReturnsOnceItsRunIsCancelled) {
  test::AnalyzedPc pc;
  pc.write("D:\\Fotos\\a.jpg", "12345");
  test::RecordedEvents events;
  auto control = std::make_shared<commands::AnalysisControl>();
  std::atomic<bool> ended{false};
  std::jthread releaser;
  {
    app::Application app;
    app.set_event_sink(events.sink());
    app.states().manage(
        std::make_shared<commands::AppPaths>(commands::AppPaths{test::AnalyzedPc::kDbPath}));
    app.states().manage(control);
    // The walk waits at its first listing until the application has asked the run to stop.
    pc.pc().pc().faults().pause("FindFirstFile");
    releaser = std::jthread([&] {
      while (!control->cancel->load() && !ended.load()) std::this_thread::yield();
      pc.pc().pc().faults().resume("FindFirstFile");
    });
    app::Reply reply;
    app.invoke("start_analysis", "{}", [&](app::Reply r) { reply = std::move(r); });
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "null");
  }
  ended = true;
  EXPECT_FALSE(control->running->load());
  const auto seen = events.events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            (std::pair<std::string, std::string>{"analysis://done", R"({"status":"cancelled"})"}));
  EXPECT_EQ(pc.sql("SELECT count(*) FROM analisis"), "0");
}

}  // namespace
}  // namespace quib
