// When cleanup rules are due: the daily maintenance time of the profile row, the most recent
// slot of a daily or weekly rule, and a rule's next run. The schedule functions take now as a
// local moment and read no clock; moments are compared as instants, and only the maintenance
// time on a date is a wall-clock notion, turned into instants by the platform's time zone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/rules/rules.h"
#include "db/database.h"

namespace quib::rules {

struct MaintenanceTime {
  unsigned hour = 4;    // 0 to 23
  unsigned minute = 0;  // 0 to 59
  bool operator==(const MaintenanceTime&) const = default;
};

// A moment with the offset of the local time zone at that instant.
struct LocalMoment {
  std::chrono::system_clock::time_point utc;
  std::chrono::seconds offset{0};
  bool operator==(const LocalMoment&) const = default;
};

// The current moment with the platform clock's local offset.
LocalMoment local_now();
// `utc` with the local offset at that instant.
LocalMoment local_moment(std::chrono::system_clock::time_point utc);
// RFC 3339 with the moment's offset ("+01:00", "+00:00" rather than "Z"), with fraction digits
// only when the moment has them.
std::string format_local_moment(const LocalMoment& moment);

// "H:M" or "HH:MM" with the hour 0 to 23 and the minute 0 to 59 after trimming white space.
std::optional<MaintenanceTime> parse_maintenance_time(std::string_view text);
// "04:05".
std::string format_maintenance_time(MaintenanceTime time);

// hora_mantenimiento of perfil: 04:00 when the row is missing or the text does not read; other
// SQLite failures are returned.
db::SqlResult<MaintenanceTime> get_maintenance_hour(db::Database& db);

// Stores the time as "HH:MM" ("«{}» no es una hora válida (HH:MM)." with the text as received
// when it does not read; the SQLite error's own description when storing fails). Without a
// profile row nothing is stored and the call succeeds.
Result<void, std::string> store_maintenance_hour(db::Database& db, std::string_view text);

// The maintenance time on the local date of `moment`, as a moment; the first of two in an
// autumn fold; `moment` itself in a spring gap or for an hour or minute out of range.
LocalMoment today_at_maintenance_time(const LocalMoment& moment, unsigned hour, unsigned minute);

// The most recent slot of a daily or weekly rule at `now`; nothing for every-30-minute rules.
std::optional<LocalMoment> last_rule_slot(RuleFrequency frequency, unsigned hour, unsigned minute,
                                          const LocalMoment& now);

// Whether the rule is due at `now` (its switch is not looked at).
bool rule_is_due(const CleanupRule& rule, unsigned hour, unsigned minute, const LocalMoment& now);

// When the rule runs next: now when it is due, else its last run plus 30 minutes or its slot
// plus a day or a week, with the local offset at that instant.
LocalMoment next_rule_run(const CleanupRule& rule, unsigned hour, unsigned minute,
                          const LocalMoment& now);

// The user-visible text of a wrong maintenance time.
std::string invalid_maintenance_time_text(std::string_view text);

}  // namespace quib::rules
