// The first-run tests' PC: the minimal PC (C:) with a fixed data drive D: «Datos» and a USB disk
// E: «Copias», quib.db at the default path with no profile row yet (a fresh installation), the
// clock fixed at 2026-03-07T03:15:00Z, and the command layer's states for calling bodies.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "core/backup_test_support.h"
#include "db/db_test_support.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::test {

inline constexpr const char* kEnabledTask =
    "<Task><Settings><Enabled>true</Enabled></Settings></Task>";
inline constexpr const char* kDisabledTask =
    "<Task><Settings><Enabled>false</Enabled></Settings></Task>";

// The error text of a result, or "(ok)" when it succeeded.
template <class R>
std::string error_of(const R& result) {
  return result ? std::string("(ok)") : std::string(result.error());
}

class WizardFixture : public ::testing::Test {
 protected:
  WizardFixture() : pc_(add_backup_drives) {
    pc_.pc().set_fixed_clock(backup_test_time());
    pc_.mkdirs("C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop");
    pc_.mkdirs("E:\\");
    auto opened = db::open_database(kBackupDbPath);
    if (!opened) ADD_FAILURE() << opened.error().text();
    db_ = std::move(*opened);
    states_.manage(std::make_shared<commands::AppPaths>(commands::AppPaths{kBackupDbPath}));
  }

  // The body's answer to a call with this payload.
  commands::Answer call(commands::Body body, std::string_view command,
                        std::string_view payload = "{}") {
    auto parsed = commands::Payload::parse(payload);
    EXPECT_TRUE(parsed) << payload;
    commands::Call invocation(command, *parsed, states_, {});
    return body(invocation);
  }
  // The answer as JSON (keys in their order), failing the test on a rejection.
  nlohmann::ordered_json ok(const commands::Answer& answer) {
    EXPECT_TRUE(answer) << answer.error();
    return answer ? nlohmann::ordered_json::parse(*answer) : nlohmann::ordered_json();
  }

  void set(const std::string& key, const std::string& value) {
    exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('" + key + "', '" + value +
                  "') ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor");
  }
  std::optional<std::string> setting(const std::string& key) {
    auto found = query_rows(db_, "SELECT valor FROM ajustes WHERE clave = '" + key + "'");
    if (found.empty()) return std::nullopt;
    return found[0][0];
  }
  std::string sql(const std::string& query) {
    auto rows = query_rows(db_, query);
    std::string out;
    for (const auto& row : rows) {
      if (!out.empty()) out += "\n";
      for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + row[i];
    }
    return out;
  }
  void profile(const std::string& root) {
    exec(db_, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, '" + root +
                  "', '2025-01-01T00:00:00Z')");
  }
  void task(std::string_view name, std::optional<std::string_view> xml) {
    platform::emulated::set_scheduled_task(pc_.dir(), name, xml);
  }
  bool is_folder(const std::string& path) {
    auto stat = os().files().stat(path, platform::Follow::Links);
    return stat && stat->is_directory();
  }

  TestPc pc_;
  db::Database db_;
  commands::States states_;
};

}  // namespace quib::test
