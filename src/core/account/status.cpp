// The account status.
#include "core/account/status.h"

#include "core/account/config.h"

namespace quib::account {

// Pairs the configuration's availability test with the stored profile; neither result influences
// the other.
AccountStatus account_status_core(db::Database& db) {
  return AccountStatus{accounts_available(accounts_config()), load_profile(db)};
}

}  // namespace quib::account
