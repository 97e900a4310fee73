// The small PC of the duplicates and space tests: the trash tests' PC (C:, D:, E:) with the
// library root D:\Casa, one watched input folder D:\Casa\Entrada, the managed folder E:\Fuera
// outside the search scope, and an index that the test fills row by row as an analysis would
// have left it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/duplicates/search_scope.h"
#include "core/trash_test_support.h"
#include "platform/emulated/meta_store.h"
#include "platform/platform.h"

namespace quib::test {

inline constexpr std::uint64_t kMiB = 1'048'576;

class DuplicatesFixture : public TrashFixture {
 protected:
  static constexpr std::string_view kRoot = "D:\\Casa";
  static constexpr std::string_view kInput = "D:\\Casa\\Entrada";

  DuplicatesFixture() {
    exec(db_, "UPDATE perfil SET carpeta_raiz = 'D:\\Casa' WHERE id = 1");
    exec(db_,
         "INSERT INTO carpetas (ruta, tipo, vigilada) VALUES ('D:\\Casa\\Entrada', "
         "'entrada', 1)");
    // A folder that the program manages but does not search: the path guard lets its files go
    // to the trash, so only the scope keeps a caller from naming them.
    exec(db_, "INSERT INTO carpetas (ruta, tipo, vigilada) VALUES ('E:\\Fuera', 'otra', 0)");
    pc_.mkdirs(kInput);
  }

  duplicates::SearchScope scope() const {
    return {{std::string(kRoot), std::string(kInput)}, std::string(kRoot), {std::string(kInput)}};
  }

  // A file of `size` bytes: `fill` everywhere, with `last` as its final byte when given.
  void write_sized(std::string_view path, std::uint64_t size, char fill = 'a',
                   std::optional<char> last = std::nullopt) {
    std::string content(size, fill);
    if (last && size > 0) content.back() = *last;
    pc_.write(path, content);
  }

  // Sets the file's last write and last access `age` before the test time.
  void age(std::string_view path, std::chrono::seconds modified,
           std::optional<std::chrono::seconds> accessed = std::nullopt) {
    auto at = [](std::chrono::seconds ago) {
      return std::chrono::time_point_cast<platform::FileDuration>(test_time() - ago);
    };
    auto set =
        os().files().set_times(path, std::nullopt, at(accessed.value_or(modified)), at(modified));
    ASSERT_TRUE(set) << set.error().text();
  }

  // How a file became a cloud placeholder after the analysis: one of the bits, or a cloud
  // file made online-only (a cloud tag and recall on data access).
  enum class Placeholder { Offline, RecallOnOpen, RecallOnDataAccess, CloudTag };
  void make_placeholder(std::string_view path, Placeholder kind) {
    if (kind == Placeholder::CloudTag) make_downloaded_cloud_file(path);
    const std::uint32_t bit = kind == Placeholder::Offline        ? platform::attr::kOffline
                              : kind == Placeholder::RecallOnOpen ? platform::attr::kRecallOnOpen
                                                                  : platform::attr::kRecallOnDataAccess;
    auto stat = os().files().stat(path, platform::Follow::NoLinks);
    ASSERT_TRUE(stat) << path;
    ASSERT_TRUE(os().files().set_attributes(path, stat->attributes | bit)) << path;
  }

  // A cloud file whose content is on the disk: it keeps one of the cloud tags (beside
  // 0x9000001A) and none of the placeholder bits.
  void make_downloaded_cloud_file(std::string_view path) {
    ASSERT_TRUE(platform::emulated::store_reparse_tag(pc_.host(path), 0x9000101A));
  }

  // The archivos row an analysis leaves for the file: its current size (or `size`), no hashes.
  void index(std::string_view path, std::optional<std::uint64_t> size = std::nullopt,
             std::string_view category = "otros", int cloud = 0,
             std::optional<std::int64_t> accessed_unix = std::nullopt) {
    std::uint64_t bytes = size.value_or(0);
    if (!size) {
      auto stat = os().files().stat(path, platform::Follow::Links);
      ASSERT_TRUE(stat) << path;
      bytes = stat->size;
    }
    exec(db_,
         "INSERT INTO archivos (ruta, tamano, categoria, en_la_nube, acceso_unix, visto_en) "
         "VALUES ('" +
             std::string(path) + "', " + std::to_string(bytes) + ", '" + std::string(category) +
             "', " + std::to_string(cloud) + ", " +
             (accessed_unix ? std::to_string(*accessed_unix) : std::string("NULL")) +
             ", '2025-03-01T00:00:00Z')");
  }
};

}  // namespace quib::test
