// The small PC of the program move and install tests: the minimal PC with an NTFS data drive
// D: and a FAT32 drive E:, the library root D:\Biblioteca, quib.db in the roaming data folder,
// and helpers to store programs and answer system tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "db/db_test_support.h"
#include "db/open.h"
#include "platform/emulated/pc_config.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::test {

inline constexpr std::uint64_t kMoveGiB = 1024ull * 1024 * 1024;

inline void add_move_drives(platform::emulated::PcConfig& config) {
  platform::emulated::DriveConfig d;
  d.letter = 'D';
  d.label = "Datos";
  d.serial = 0x1B2C3D4E;
  d.total_bytes = 1024 * kMoveGiB;
  d.free_bytes = 400 * kMoveGiB;
  config.drives.push_back(d);
  platform::emulated::DriveConfig e = d;
  e.letter = 'E';
  e.label = "Pendrive";
  e.file_system = "FAT32";
  e.serial = 0x0E0E0E0E;
  config.drives.push_back(e);
}

// What Windows gives Program Files and what an administrator gives a folder of their own:
// everyone may read and run, only administrators and the system may change.
constexpr const char* kProgramFilesAcl =
    "O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

class MovesFixture : public ::testing::Test {
 protected:
  static constexpr const char* kDbPath =
      "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db";
  static constexpr const char* kApps = "D:\\Biblioteca\\Aplicaciones";

  MovesFixture() : pc_([](auto& config) { add_move_drives(config); }) {
    pc_.mkdirs("C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop");
    pc_.mkdirs("D:\\Biblioteca");
    auto opened = db::open_database(kDbPath);
    if (!opened) ADD_FAILURE() << opened.error().text();
    db_ = std::move(*opened);
    exec(db_, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\Biblioteca', "
              "'2025-01-01T00:00:00Z')");
  }

  // A visible installed desktop program (origin 'tienda' for a Store app) of that size on the
  // drive of its folder.
  void add_program(const std::string& key, const std::string& name, const std::string& folder,
                   std::uint64_t bytes, const std::string& origin = "escritorio",
                   const std::string& version = "") {
    std::string drive = folder.size() >= 2 ? folder.substr(0, 2) : "";
    exec(db_, "INSERT INTO programas (clave, nombre, version, ruta, unidad, tamano, desinstalador, "
              "origen, visible) VALUES ('" + key + "', '" + name + "', " +
                  (version.empty() ? std::string("NULL") : "'" + version + "'") + ", '" + folder +
                  "', '" + drive + "', " + std::to_string(bytes) + ", 'C:\\u.exe', '" + origin +
                  "', 1)");
  }

  // A pc.json rule: `program` with arguments matching `args` answers `code` and `out`.
  void answer_tool(const std::string& program, std::vector<std::string> args, std::int64_t code,
                   const std::string& out = "", const std::string& err = "",
                   std::vector<platform::emulated::ToolEffect> effects = {}) {
    pc_.edit([&](platform::emulated::PcConfig& config) {
      platform::emulated::ToolRule rule;
      rule.program = program;
      rule.args = std::move(args);
      rule.exit_code = static_cast<std::uint32_t>(code);
      rule.out = out;
      rule.err = err;
      rule.effects = effects;
      config.tools.insert(config.tools.begin(), rule);
    });
  }

  // A running process with that image path (the emulated process list).
  void run_process(const std::string& path) {
    auto file = pc_.dir() / "state" / "processes.json";
    std::string name = path.substr(path.find_last_of('\\') + 1);
    std::string text = "[{\"pid\": 4242, \"imageName\": \"" + name + "\", \"path\": \"" +
                       escape(path) + "\"}]";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // A Windows service whose ImagePath is `image`.
  void add_service(const std::string& name, const std::string& image) {
    auto set = os().registry().set_value(platform::Hive::LocalMachine,
                                         "SYSTEM\\CurrentControlSet\\Services\\" + name,
                                         "ImagePath", platform::RegValue::sz(image));
    ASSERT_TRUE(set);
  }

  // The lines of log/tools.jsonl: every tool run asked of the PC.
  std::vector<std::string> tool_log() {
    std::vector<std::string> lines;
    std::ifstream in(pc_.dir() / "log" / "tools.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static std::string escape(const std::string& path) {
    std::string out;
    for (char c : path) {
      if (c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

  std::string sql(const std::string& query) { return scalar(db_, query); }
  Rows rows(const std::string& query) { return query_rows(db_, query); }

  TestPc pc_;
  db::Database db_;
};

}  // namespace quib::test
