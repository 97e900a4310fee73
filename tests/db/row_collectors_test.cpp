// The one-column path collectors.
#include "db/row_collectors.h"

#include <gtest/gtest.h>

#include "db/db_test_support.h"
#include "db/open.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

// Feeds prepared one-column queries to the path collectors and compares the list, or the error,
// that comes back. SetUp must run first, as it makes the data folder and then opens the database
// in it. Each test fills its tables, prepares a SELECT and hands the statement to a collector.
class RowCollectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_.mkdirs(machine_folder("datos"));
    auto opened = db::open_database(machine_folder("datos") + "\\quib.db");
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = std::move(*opened);
  }
  // Members are destroyed in reverse order, so the database closes while its machine still exists.
  TestMachine pc_;
  db::Database db_;
};

TEST_F(RowCollectorsTest, CollectPathsInRowOrder) {
  auto empty = db_.prepare("SELECT ruta FROM inventario_carpetas");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*db::collect_inventory_folder_rows(*empty), std::vector<std::string>{});

  exec(db_, R"sql(
    INSERT INTO carpetas (id, ruta, tipo, vigilada) VALUES
      (3, 'C:\Entrada B', 'entrada', 1), (1, 'C:\Entrada A', 'entrada', 1),
      (2, 'C:\Sin vigilar', 'entrada', 0), (4, 'C:\Fotos', 'imagenes', 1);
    INSERT INTO restos (ruta, detectado_en, accion_id) VALUES ('C:\Viejo', 't', NULL);
  )sql");
  // Of ids 3, 1, 2 and 4, the filter drops 2 (not watched) and 4 (another tipo); ORDER BY then
  // puts 1 before 3.
  auto inputs =
      db_.prepare("SELECT ruta FROM carpetas WHERE tipo = 'entrada' AND vigilada = 1 ORDER BY id");
  ASSERT_TRUE(inputs);
  EXPECT_EQ(*db::collect_input_folder_rows(*inputs),
            (std::vector<std::string>{"C:\\Entrada A", "C:\\Entrada B"}));
  auto removed = db_.prepare("SELECT ruta FROM restos WHERE accion_id IS NOT NULL");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*db::collect_removed_leftover_rows(*removed), std::vector<std::string>{});
}

TEST_F(RowCollectorsTest, ValueThatIsNotTextStopsTheCollection) {
  // The NULL stands between two good rows, so the error replaces the path already read.
  exec(db_, "INSERT INTO inventario_carpetas VALUES ('C:\\A', 't'), (NULL, 't'), ('C:\\B', 't')");
  auto stmt = db_.prepare("SELECT ruta FROM inventario_carpetas");
  ASSERT_TRUE(stmt);
  auto rows = db::collect_inventory_folder_rows(*stmt);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(), "Invalid column type Null at index: 0, name: ruta");
}

}  // namespace
}  // namespace quib::test
