// The watchdog's choice among the status items.
#include "core/status/status_item.h"

#include <gtest/gtest.h>

namespace quib::status {
namespace {

// Checks that select_watchdog_problems keeps errors in their input order and drops warnings and
// the backup's own error, matched by its exact label: the one with a trailing space stays.
TEST(StatusItemTest, WatchdogKeepsErrorsButTheBackupsOwn) {
  const std::vector<StatusItem> items = {
      {"Espacio en C:", StatusLevel::Warning, "Quedan 3 GB", std::nullopt},
      {"Copia de seguridad", StatusLevel::Error, "La última copia falló", std::nullopt},
      {"Segundo plano", StatusLevel::Error, "Falta la tarea", std::nullopt},
      {"Copia de seguridad ", StatusLevel::Error, "otra etiqueta", std::nullopt},
  };
  auto kept = select_watchdog_problems(items);
  ASSERT_EQ(kept.size(), 2u);
  // Comparing addresses shows that the result refers to the caller's items, which must outlive it.
  EXPECT_EQ(&kept[0].get(), &items[2]);
  EXPECT_EQ(&kept[1].get(), &items[3]);
  EXPECT_TRUE(select_watchdog_problems(std::span(items).subspan(1, 1)).empty());
  EXPECT_EQ(serialize_check_level(StatusLevel::Warning), "warning");
}

}  // namespace
}  // namespace quib::status
