// The analysis commands over a small PC: one run at a time, cancelling, the outcome event and
// the JSON of both events.
#include "commands/analysis_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/analyzer_test_support.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {
namespace {

using test::AnalyzedPc;

// The analysis runs on the control's thread while the test drives it from its own. Pausing the
// file walk keeps a run in progress for as long as a test needs, and wait_done brings the two
// together again.
class AnalysisCommandsTest : public ::testing::Test {
 protected:
  AnalysisCommandsTest() { pc_.write("D:\\Fotos\\a.jpg", "12345"); }

  Answer start() {
    return start_analysis(*control_, paths_,
                          [this](std::string_view event, std::string_view payload) {
                            // Stored before the event is recorded: recording it is what lets
                            // wait_done return, and the test reads this value right after.
                            if (event == kAnalysisDoneEvent)
                              running_at_done_ = control_->running->load();
                            events_.record(event, payload);
                          });
  }
  // A held walk has to be released before waiting for the outcome, because the run cannot finish
  // while it is paused.
  void hold_walk() { pc_.pc().pc().faults().pause("FindFirstFile"); }
  void release_walk() { pc_.pc().pc().faults().resume("FindFirstFile"); }

  AnalyzedPc pc_;
  AppPaths paths_{AnalyzedPc::kDbPath};
  // The events outlive the control, whose thread emits into them.
  test::RecordedEvents events_;
  // Starts as true so that the check for false passes only if the callback really stored a value.
  std::atomic<bool> running_at_done_{true};
  // Keep this as the last member: members are destroyed in reverse order, and the thread writes to
  // running_at_done_ as well as to the events.
  std::shared_ptr<AnalysisControl> control_ = std::make_shared<AnalysisControl>();
};

TEST_F(AnalysisCommandsTest, OneRunAtATime) {
  hold_walk();
  EXPECT_EQ(start(), Answer("null"));
  EXPECT_EQ(start(), reject("Ya hay un análisis en marcha."));
  release_walk();
  const std::string done = events_.wait_done();
  // The event carries the very text saved in the table, put into the payload as it is.
  EXPECT_EQ(done, R"({"status":"completed","summary":)" +
                      pc_.sql("SELECT resumen FROM analisis ORDER BY id DESC LIMIT 1") + "}");
  // Accepted again as soon as the outcome is out: `running` was cleared before it.
  EXPECT_FALSE(running_at_done_.load());
  EXPECT_EQ(start(), Answer("null"));
  EXPECT_NE(events_.wait_done(2), "");
  // Two rows for three starts: the refused one left none.
  EXPECT_EQ(pc_.sql("SELECT count(*) FROM analisis"), "2");
}

TEST_F(AnalysisCommandsTest, ACancelStopsTheRunAndLeavesTheTables) {
  // A cancel with no run affects nothing: the next start clears it.
  EXPECT_EQ(cancel_analysis(*control_), Answer("null"));
  EXPECT_EQ(start(), Answer("null"));
  EXPECT_TRUE(events_.wait_done().starts_with(R"({"status":"completed")"));
  pc_.write("D:\\Fotos\\b.jpg", "1");
  // Taken after b.jpg is written and before the run that would find it, so equal rows afterwards
  // show that the cancelled run stored nothing.
  const auto rows = pc_.rows();

  hold_walk();
  EXPECT_EQ(start(), Answer("null"));
  // Accepted while the walk is still paused: cancelling leaves a request for the run and does not
  // wait for it to stop.
  EXPECT_EQ(cancel_analysis(*control_), Answer("null"));
  release_walk();
  EXPECT_EQ(events_.wait_done(2), R"({"status":"cancelled"})");
  EXPECT_EQ(pc_.rows(), rows);
  EXPECT_EQ(pc_.sql("SELECT count(*) FROM analisis"), "1");
}

TEST_F(AnalysisCommandsTest, AFailedRunSaysWhy) {
  paths_.db_path = "Z:\\Quib\\quib.db";
  // The start itself is accepted; the database error shows up later, in the outcome event.
  EXPECT_EQ(start(), Answer("null"));
  const std::string done = events_.wait_done();
  EXPECT_TRUE(done.starts_with(R"({"status":"failed","message":"No se pudo terminar el )"
                               R"(análisis: error de la base de datos: )"))
      << done;
  EXPECT_TRUE(done.ends_with(R"(."})")) << done;
}

TEST_F(AnalysisCommandsTest, LastAnalysisAnswersTheNewestReadableSummary) {
  auto opened = db::open_database(AnalyzedPc::kDbPath);
  ASSERT_TRUE(opened);
  StartupDb startup(std::move(*opened));
  EXPECT_EQ(last_analysis(startup), Answer("null"));
  EXPECT_EQ(start(), Answer("null"));
  const std::string done = events_.wait_done();
  const std::string prefix = R"({"status":"completed","summary":)";
  ASSERT_TRUE(done.starts_with(prefix)) << done;
  // Cuts the prefix and the closing brace of the event, which leaves the summary alone.
  EXPECT_EQ(last_analysis(startup),
            Answer(done.substr(prefix.size(), done.size() - prefix.size() - 1)));
  // A lone brace is not valid JSON, and a summary that cannot be read answers null like an empty
  // table. Only a database that failed to open is refused.
  pc_.exec_sql("UPDATE analisis SET resumen = '{'");
  EXPECT_EQ(last_analysis(startup), Answer("null"));
  startup.mark_failed();
  EXPECT_EQ(last_analysis(startup), reject("La base de datos no está disponible."));
}

TEST(AnalysisEvents, PayloadsAsTheInterfaceReadsThem) {
  EXPECT_EQ(analysis_progress_json({3, 30, "D:\\Fotos\\Ñu"}),
            R"({"files":3,"bytes":30,"currentFolder":"D:\\Fotos\\Ñu"})");
  EXPECT_EQ(analysis_progress_json({0, 0, ""}), R"({"files":0,"bytes":0,"currentFolder":""})");
  analyzer::AnalysisOutcome cancelled;
  cancelled.status = analyzer::AnalysisOutcome::Status::Cancelled;
  EXPECT_EQ(analysis_outcome_json(cancelled), R"({"status":"cancelled"})");
  // The status is left unset because a default outcome already counts as failed.
  analyzer::AnalysisOutcome failed;
  failed.message = "No se pudo terminar el análisis: \"x\".";
  EXPECT_EQ(analysis_outcome_json(failed),
            R"({"status":"failed","message":"No se pudo terminar el análisis: \"x\"."})");
}

}  // namespace
}  // namespace quib::commands
