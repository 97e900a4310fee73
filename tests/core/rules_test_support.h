// The small PC of the cleanup-rule tests: C:, D: and E: with the library root D:\, Madrid's time
// zone, a fixed clock, an open quib.db, and helpers for rule rows, file times and Recycle Bin
// records.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/rules/rules.h"
#include "core/trash_test_support.h"
#include "platform/platform.h"

namespace quib::test {

class RulesFixture : public TrashFixture {
 protected:
  RulesFixture() {
    pc_.edit([](platform::emulated::PcConfig& config) { config.time_zone = "Europe/Madrid"; });
  }

  static std::chrono::system_clock::time_point now() { return test_time(); }

  // The id of the built-in rule with that key (seeding first).
  std::int64_t rule_id(std::string_view key) {
    EXPECT_TRUE(rules::list_rules(db_));
    return std::stoll(sql("SELECT id FROM reglas WHERE clave = '" + std::string(key) + "'"));
  }
  rules::CleanupRule rule(std::int64_t id) {
    auto found = rules::get_rule(db_, id);
    EXPECT_TRUE(found && *found);
    return found && *found ? **found : rules::CleanupRule{};
  }
  // A file of `bytes` bytes last written `age` before now.
  void write_aged(std::string_view path, std::chrono::seconds age, std::size_t bytes = 1) {
    pc_.write(path, std::string(bytes, 'x'));
    set_age(path, age);
  }
  void set_age(std::string_view path, std::chrono::seconds age) {
    auto when = std::chrono::time_point_cast<platform::FileDuration>(now() - age);
    ASSERT_TRUE(os().files().set_times(path, std::nullopt, std::nullopt, when));
  }
  void act_on_real_folders() {
    exec(db_,
         "INSERT OR REPLACE INTO ajustes (clave, valor) VALUES ('actuar_en_carpetas_reales', '1')");
  }
  // A version-2 "$I" record for `original`, deleted `age` before now.
  static std::string recycle_record(std::string_view original, std::chrono::seconds age) {
    std::string out;
    auto le = [&out](std::uint64_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const auto unix_seconds =
        std::chrono::duration_cast<std::chrono::seconds>((now() - age).time_since_epoch()).count();
    le(2, 8);
    le(original.size(), 8);
    le(static_cast<std::uint64_t>(unix_seconds + 11'644'473'600) * 10'000'000, 8);
    le(original.size() + 1, 4);
    for (char c : original) le(static_cast<unsigned char>(c), 2);  // ASCII paths only
    le(0, 2);
    return out;
  }
  std::string recycle_bin() { return "C:\\$Recycle.Bin\\" + os().processes().current_user_sid(); }
};

}  // namespace quib::test
