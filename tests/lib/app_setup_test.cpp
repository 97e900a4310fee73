// The application's set-up wires the cleanup rules in as the trash's restore learner, and tells
// the user when it had to repair the database.
#include "lib/app_setup.h"

#include <gtest/gtest.h>

#include "core/rules/learned.h"
#include "core/trash/restore_learning.h"
#include "support/pc_log.h"
#include "support/test_pc.h"

namespace quib {
namespace {

TEST(AppSetup, InstallsTheRulesAsTheRestoreLearner) {
  test::TestPc pc;
  auto previous = trash::set_learn_from_restored_item({});
  trash::LearnFromRestoreFn installed;
  {
    app::Application app;
    auto setup = app::app_setup(app);
    installed = trash::set_learn_from_restored_item(std::move(previous));
    ASSERT_TRUE(setup) << setup.error();
  }
  using Learner = Result<std::vector<trash::LearnedException>> (*)(db::Database&,
                                                                    std::span<const std::int64_t>);
  const Learner* learner = installed.target<Learner>();
  ASSERT_NE(learner, nullptr);
  EXPECT_EQ(*learner, &rules::learn_for_restore);
}

TEST(AppSetup, ARepairedDatabaseIsToldToTheUser) {
  test::TestPc pc;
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
