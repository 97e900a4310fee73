// The rule schedule. Slots are found by adding and subtracting absolute seconds from the day's
// maintenance time, so across a daylight-saving change the previous day's slot lies an hour
// away from the wall-clock time; only today's time is looked up in the zone.
#include "core/rules/schedule.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/time_text.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::rules {
namespace {

using namespace std::chrono;

constexpr seconds kDay{86'400};
constexpr seconds kWeek{604'800};
// An every-30-minute rule is already due 25 minutes after its last run, while next_rule_run
// announces 30: at 1,499 whole seconds it still waits, at 1,500 it is due.
constexpr seconds kEvery30MinDue{1'500};
constexpr seconds kEvery30MinShown{1'800};

// One or two digits, and nothing else.
std::optional<unsigned> small_number(std::string_view text) {
  // The length limit keeps the value at 99 or below, so the sum cannot overflow; the empty check
  // refuses "04:" and ":30".
  if (text.empty() || text.size() > 2) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

local_days local_date(const LocalMoment& moment) {
  // The offset goes in before the cut to days, so the date changes at local midnight: 23:30 UTC at
  // +01:00 is already 00:30 of the next day. floor also rounds the right way for moments before
  // 1970.
  return floor<days>(local_seconds{floor<seconds>(moment.utc).time_since_epoch() + moment.offset});
}

}  // namespace

LocalMoment local_moment(system_clock::time_point utc) {
  return LocalMoment{utc, os().clock().utc_offset(utc)};
}

LocalMoment local_now() { return local_moment(os().clock().now()); }

std::string format_local_moment(const LocalMoment& moment) {
  return format_rfc3339_at_offset(moment.utc, moment.offset);
}

std::optional<MaintenanceTime> parse_maintenance_time(std::string_view text) {
  const std::string trimmed = text::trim_unicode_whitespace(text);
  // Only the first colon splits the text, so "4:05:00" leaves "05:00" as the minute, which
  // small_number refuses as too long.
  const auto colon = trimmed.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto hour = small_number(std::string_view(trimmed).substr(0, colon));
  auto minute = small_number(std::string_view(trimmed).substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return MaintenanceTime{*hour, *minute};
}

std::string format_maintenance_time(MaintenanceTime time) {
  return fmt::format("{:02}:{:02}", time.hour, time.minute);
}

std::string invalid_maintenance_time_text(std::string_view text) {
  return fmt::format("«{}» no es una hora válida (HH:MM).", text);
}

db::SqlResult<MaintenanceTime> get_maintenance_hour(db::Database& db) {
  auto stmt = TRY(db.prepare("SELECT hora_mantenimiento FROM perfil WHERE id = 1"));
  if (!TRY(stmt.step())) return MaintenanceTime{};
  auto text = TRY(stmt.column_text(0));
  // Only a text that does not read falls back here ("25:00" gives 04:00); an error from the column
  // itself has already been returned by TRY.
  return parse_maintenance_time(text).value_or(MaintenanceTime{});
}

Result<void, std::string> store_maintenance_hour(db::Database& db, std::string_view text) {
  auto time = parse_maintenance_time(text);
  if (!time) return tl::make_unexpected(invalid_maintenance_time_text(text));
  // TRY returns the SQLite error from the function around it, so the statement runs in a lambda
  // and its error becomes text in one place below.
  auto written = [&]() -> db::SqlResult<void> {
    auto stmt = TRY(db.prepare("UPDATE perfil SET hora_mantenimiento = ?1 WHERE id = 1"));
    // The parsed time is written, not the received text, so "4:5" is stored as "04:05".
    TRY(stmt.bind(1, format_maintenance_time(*time)));
    return stmt.run();
  }();
  if (!written) return tl::make_unexpected(db::sqlite_error_to_string(written.error()));
  return {};
}

LocalMoment today_at_maintenance_time(const LocalMoment& moment, unsigned hour, unsigned minute) {
  if (hour > 23 || minute > 59) return moment;
  const local_seconds wall = local_date(moment) + hours{hour} + minutes{minute};
  const auto instants = os().clock().utc_instants_of_local(wall);
  if (instants.empty()) return moment;  // the clock jumps over that time today
  // The offset is looked up anew for the instant found, because on the day of a clock change it
  // can differ from the one in `moment`.
  return local_moment(instants.front());
}

std::optional<LocalMoment> last_rule_slot(RuleFrequency frequency, unsigned hour, unsigned minute,
                                          const LocalMoment& now) {
  switch (frequency) {
    case RuleFrequency::every30Min:
      return std::nullopt;
    case RuleFrequency::daily: {
      const LocalMoment today = today_at_maintenance_time(now, hour, minute);
      // The slot counts as reached at its very second. With 04:00 set, 04:00 gives today's slot
      // and 03:59 gives yesterday's.
      if (now.utc >= today.utc) return today;
      return local_moment(today.utc - kDay);
    }
    case RuleFrequency::weekly: {
      const auto since_sunday = weekday{local_date(now)}.c_encoding();  // Sunday 0
      // Going back by the weekday number lands on the week's Sunday: on a Wednesday, 3 days. Only
      // the date of `base` matters, since the time of day is replaced next.
      const LocalMoment base = local_moment(now.utc - since_sunday * kDay);
      const LocalMoment sunday = today_at_maintenance_time(base, hour, minute);
      if (now.utc >= sunday.utc) return sunday;
      // On a Sunday before the maintenance time this week's slot is still ahead, so the one a week
      // earlier holds.
      return local_moment(sunday.utc - kWeek);
    }
  }
  return std::nullopt;
}

bool rule_is_due(const CleanupRule& rule, unsigned hour, unsigned minute, const LocalMoment& now) {
  if (!rule.last_run) return true;
  const auto last = parse_rfc3339(*rule.last_run);
  // An unreadable stamp counts as never run, so a damaged text cannot keep a rule from running;
  // next_rule_run relies on this too.
  if (!last) return true;
  if (rule.frequency == RuleFrequency::every30Min) {
    // A last run later than now, as after the clock was set back, gives a negative value, and the
    // rule waits until the clock catches up.
    const auto elapsed = duration_cast<seconds>(now.utc - *last);  // cut toward zero
    return elapsed >= kEvery30MinDue;
  }
  const auto slot = last_rule_slot(rule.frequency, hour, minute, now);
  // A run at the slot's exact instant has served it. With a 04:00 slot and now 04:10, a last run
  // at 03:50 makes the rule due, one at 04:00 does not.
  return !slot || *last < slot->utc;
}

LocalMoment next_rule_run(const CleanupRule& rule, unsigned hour, unsigned minute,
                          const LocalMoment& now) {
  if (rule_is_due(rule, hour, minute, now)) return now;
  const auto last = parse_rfc3339(*rule.last_run);  // readable: otherwise the rule is due
  switch (rule.frequency) {
    case RuleFrequency::every30Min:
      // Not being due means under 1,500 seconds have passed, so this moment lies more than 5
      // minutes ahead of now.
      return local_moment(*last + kEvery30MinShown);
    case RuleFrequency::daily:
    case RuleFrequency::weekly: {
      const auto slot = last_rule_slot(rule.frequency, hour, minute, now);
      if (!slot) return now;
      return local_moment(slot->utc + (rule.frequency == RuleFrequency::daily ? kDay : kWeek));
    }
  }
  return now;
}

}  // namespace quib::rules
