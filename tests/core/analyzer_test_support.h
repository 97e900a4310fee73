// The small PC of the analysis tests: the minimal PC's fixed system drive C:, a fixed data drive
// D: with the library root D:\Biblioteca, and a removable E: that holds quib.db (so the
// database's own files are never walked), with a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analyzer/run.h"
#include "db/db_test_support.h"
#include "db/open.h"
#include "platform/emulated/pc_config.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::test {

// 2025-03-01T04:00:00Z.
inline std::chrono::system_clock::time_point analysis_time() {
  using namespace std::chrono;
  return sys_days{year{2025} / March / 1} + hours{4};
}

inline platform::FileTime file_time_at(std::chrono::system_clock::time_point at) {
  return std::chrono::time_point_cast<platform::FileDuration>(at);
}

inline std::int64_t unix_at(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

inline void add_analysis_drives(platform::emulated::PcConfig& config) {
  auto add = [&](char letter, platform::DriveType type, std::uint32_t serial, int size_log2) {
    platform::emulated::DriveConfig drive;
    drive.letter = letter;
    drive.type = type;
    drive.serial = serial;
    drive.total_bytes = 1ull << size_log2;
    drive.free_bytes = 1ull << (size_log2 - 1);
    config.drives.push_back(drive);
  };
  add('D', platform::DriveType::Fixed, 0x1B2C3D4E, 40);
  add('E', platform::DriveType::Removable, 0x0E0E0E0E, 36);
}

class AnalyzedPc {
 public:
  static constexpr const char* kDbPath = "E:\\Quib\\quib.db";

  explicit AnalyzedPc(const std::function<void(platform::emulated::PcConfig&)>& adjust = {},
                      PcStorage storage = PcStorage::TempFolder)
      : pc_(
            [&](platform::emulated::PcConfig& config) {
              add_analysis_drives(config);
              if (adjust) adjust(config);
            },
            storage) {
    pc_.pc().set_fixed_clock(analysis_time());
    pc_.mkdirs("E:\\Quib");
    auto opened = db::open_database(kDbPath);
    if (!opened) ADD_FAILURE() << opened.error().text();
    db_ = std::move(*opened);
    exec(db_,
         "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\Biblioteca', "
         "'2025-01-01T00:00:00Z')");
  }

  TestPc& pc() { return pc_; }
  db::Database& db() { return db_; }

  // Writes a file whose last write and access are `age` before the test time.
  void write(std::string_view path, std::string_view content = "x",
             std::chrono::seconds age = std::chrono::hours(24 * 100)) {
    pc_.write(path, content);
    set_times(path, analysis_time() - age, analysis_time() - age);
  }
  void set_times(std::string_view path, std::chrono::system_clock::time_point accessed,
                 std::chrono::system_clock::time_point modified) {
    auto set =
        os().files().set_times(path, std::nullopt, file_time_at(accessed), file_time_at(modified));
    if (!set) ADD_FAILURE() << "set_times " << path << ": " << set.error().text();
  }

  // One run over the PC.
  analyzer::AnalysisResult<analyzer::AnalysisSummary> analyze(bool cancelled = false) {
    std::atomic<bool> cancel{cancelled};
    return analyzer::walk_analysis_folders(kDbPath, cancel, {});
  }
  // A run that must complete; its summary.
  analyzer::AnalysisSummary completed() {
    auto result = analyze();
    if (!result) {
      ADD_FAILURE() << result.error().text();
      return {};
    }
    return *result;
  }

  // archivos as "ruta|unidad|tamano|modificado_unix|acceso_unix|categoria|en_la_nube|visto_en|
  // hash|hash_parcial" lines, by path.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (auto& row : query_rows(db_,
                                "SELECT ruta, unidad, tamano, modificado_unix, acceso_unix, "
                                "categoria, en_la_nube, visto_en, hash, hash_parcial FROM "
                                "archivos ORDER BY ruta")) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i];
      out.push_back(line);
    }
    return out;
  }
  std::string sql(const std::string& query) { return scalar(db_, query); }
  void exec_sql(const std::string& query) { exec(db_, query); }

 private:
  TestPc pc_;
  db::Database db_;
};

// A recording event sink: every event with its payload, and a wait for the outcome of a run.
class RecordedEvents {
 public:
  void record(std::string_view event, std::string_view payload) {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), std::string(payload));
    }
    changed_.notify_all();
  }
  std::function<void(std::string_view, std::string_view)> sink() {
    return [this](std::string_view event, std::string_view payload) { record(event, payload); };
  }
  // The payload of the n-th "analysis://done" (from 1); "" when none came within 60 s.
  std::string wait_done(std::size_t n = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done_count() >= n; });
    std::size_t seen = 0;
    for (const auto& [event, payload] : events_) {
      if (event == "analysis://done" && ++seen == n) return payload;
    }
    return "";
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::size_t done_count() const {
    std::size_t n = 0;
    for (const auto& entry : events_) {
      if (entry.first == "analysis://done") ++n;
    }
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace quib::test
