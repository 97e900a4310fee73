// The hook through which the cleanup rules learn from a restore: an item that the user took
// back out of the trash tells the rule that removed it not to remove such an item again. The
// cleanup rules install the real learner; until then the hook learns nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "db/database.h"

namespace quib::trash {

// One exception learned from a restored entry: the key of the rule that had removed it and the
// lower-case extension (without its dot) that the rule no longer removes.
struct LearnedException {
  std::string rule;
  std::string extension;
  bool operator==(const LearnedException&) const = default;
};

// The learner: the connection and the papelera ids about to be restored; the exceptions it
// recorded (and stored in the settings), or a database error.
using LearnFromRestoreFn = std::function<Result<std::vector<LearnedException>>(
    db::Database& connection, std::span<const std::int64_t> ids)>;

// Installs `learner` (an empty function puts back the default, which learns nothing) and gives
// the one it replaced. Safe to call from any thread.
LearnFromRestoreFn set_learn_from_restored_item(LearnFromRestoreFn learner);

// Calls the installed learner with the connection and the ids; the default answers an empty
// list and touches nothing.
Result<std::vector<LearnedException>> learn_from_restored_item(db::Database& connection,
                                                               std::span<const std::int64_t> ids);

}  // namespace quib::trash
