// The account status the interface asks for: whether accounts are available in this build, and
// who is signed in.
#pragma once

#include <optional>

#include "core/account/profile.h"
#include "db/database.h"

namespace quib::account {

struct AccountStatus {
  bool available = false;
  std::optional<Profile> profile;
  bool operator==(const AccountStatus&) const = default;
};

// The availability test on the configuration, and the stored profile (also when accounts are
// off). Never fails.
AccountStatus account_status_core(db::Database& db);

}  // namespace quib::account
