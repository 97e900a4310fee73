// The application's set-up wires the cleanup rules in as the trash's restore learner.
#include "lib/app_setup.h"

#include <gtest/gtest.h>

#include "core/rules/learned.h"
#include "core/trash/restore_learning.h"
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

}  // namespace
}  // namespace quib
