// The installed learner behind a lock: commands run on several worker threads at once, and a
// test may install a fake while none runs.
#include "core/trash/restore_learning.h"

#include <mutex>
#include <utility>

namespace quib::trash {
namespace {

std::mutex g_mutex;
LearnFromRestoreFn g_learner;

}  // namespace

LearnFromRestoreFn set_learn_from_restored_item(LearnFromRestoreFn learner) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_learner, std::move(learner));
}

Result<std::vector<LearnedException>> learn_from_restored_item(db::Database& connection,
                                                               std::span<const std::int64_t> ids) {
  LearnFromRestoreFn learner;
  {
    std::lock_guard lock(g_mutex);
    learner = g_learner;
  }
  // Called outside the lock, so that a learner may take its time without holding up others.
  if (!learner) return std::vector<LearnedException>{};
  return learner(connection, ids);
}

}  // namespace quib::trash
