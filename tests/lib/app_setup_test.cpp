// The application's set-up wires the cleanup rules in as the trash's restore learner, hands
// the last assistant conversation to the memory without letting a failure stop the start,
// and tells the user when it had to repair the database.
#include "lib/app_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "base/time_text.h"
#include "core/assistant/conversation.h"
#include "core/assistant/memory.h"
#include "core/rules/learned.h"
#include "core/settings/settings_store.h"
#include "core/trash/restore_learning.h"
#include "db/open.h"
#include "platform/platform.h"
#include "support/pc_log.h"
#include "support/test_pc.h"

namespace quib {
namespace {

// Runs the application's whole set-up on a test PC and checks what it leaves behind: the installed
// restore learner, the report of a failed conversation hand-over, and the notice of a repaired
// database. Each test prepares the PC's files before app_setup, because the set-up reads them as
// it runs. The learner is state shared by the whole process, so the first test swaps it out and
// puts it back.
TEST(AppSetup, InstallsTheRulesAsTheRestoreLearner) {
  test::TestPc pc;
  auto previous = trash::set_learn_from_restored_item({});
  trash::LearnFromRestoreFn installed;
  {
    app::Application app;
    auto setup = app::app_setup(app);
    // The setter returns the function it replaces, so one call both fetches what app_setup
    // installed and puts the former learner back. It comes before the ASSERT, which would leave
    // the test early.
    installed = trash::set_learn_from_restored_item(std::move(previous));
    ASSERT_TRUE(setup) << setup.error();
  }
  using Learner = Result<std::vector<trash::LearnedException>> (*)(db::Database&,
                                                                    std::span<const std::int64_t>);
  // target() gives a pointer only when the stored callable has exactly this function-pointer type;
  // a lambda around the same function would give null.
  const Learner* learner = installed.target<Learner>();
  ASSERT_NE(learner, nullptr);
  EXPECT_EQ(*learner, &rules::learn_for_restore);
}

TEST(AppSetup, AFailingConversationHandOverIsReportedAndTheStartGoesOn) {
  test::TestPc pc;
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + std::chrono::hours{9};
  pc.pc().set_fixed_clock(now);
  auto roaming = os().env().known_folder(platform::KnownFolder::RoamingAppData);
  ASSERT_TRUE(roaming);
  const std::string data_dir = *roaming + "\\" + std::string(app::kDataFolderName);
  pc.mkdirs(data_dir);
  const std::string db_path = data_dir + "\\" + std::string(app::kDatabaseFileName);
  const std::vector<assistant::Turn> turns = {{"q1", "a1", 1, {}, {}}};
  {
    auto db = db::open_database(db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(assistant::save_conversation(*db, turns));
    // The daily check is not due, so the hand-over is the start's first write.
    ASSERT_TRUE(settings::set_setting(*db, "bd_comprobada", format_rfc3339_offset_fraction(now)));
  }
  // Set only after the block above has closed its database, or the seeding would use up the single
  // failure.
  pc.pc().faults().fail_next("WriteFile", 1, win::kAccessDenied);
  testing::internal::CaptureStderr();
  std::string err;
  {
    app::Application app;
    auto setup = app::app_setup(app);
    // No longer pending means that the set-up really met the failed write.
    EXPECT_FALSE(pc.pc().faults().pending("WriteFile"));
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(setup) << setup.error();
  }
  std::istringstream lines(err);
  int reported = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Conversación de la IA: ")) {
      ++reported;
      EXPECT_EQ(line, "Conversación de la IA: disk I/O error");
    }
  }
  EXPECT_EQ(reported, 1) << err;
  auto db = db::open_database(db_path);
  ASSERT_TRUE(db);
  // The failed hand-over changed neither side: the turns are still the current conversation, and
  // no previous one was stored.
  EXPECT_EQ(assistant::load_conversation(*db).value(), turns);
  EXPECT_TRUE(assistant::load_previous_conversations(*db).empty());
}

TEST(AppSetup, ARepairedDatabaseIsToldToTheUser) {
  test::TestPc pc;
  // 8192 bytes of 'x' lack the SQLite header, so the file cannot be read as a database.
  pc.write("C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db",
           std::string(8192, 'x'));
  {
    app::Application app;
    auto setup = app::app_setup(app);
    ASSERT_TRUE(setup) << setup.error();
  }
  auto shown = test::log_lines(pc, "notifications.jsonl");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0]["xml"].get<std::string>().find("Quib ha reparado su base de datos"),
            std::string::npos);
}

}  // namespace
}  // namespace quib
