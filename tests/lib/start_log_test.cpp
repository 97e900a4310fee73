// The start log in the data folder: a line per entry with its time, kept to a bounded size.
#include "lib/start_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace quib::app {
namespace {

using namespace std::chrono_literals;

TEST(StartLog, LinesAreAppendedWithTheirTimeAndAFullLogStartsAnew) {
  test::TestMachine machine;
  const std::string folder = machine.scratch();
  const std::string log = folder + "\\quib.log";
  const auto at = std::chrono::sys_days(std::chrono::year_month_day(
                      std::chrono::year(2026), std::chrono::month(3), std::chrono::day(2))) +
                  10h + 4min + 5s;
  machine.set_fixed_clock(at);
  ASSERT_TRUE(append_start_log(folder, "Ventana de Quib: uno; se abre el navegador"));
  machine.set_fixed_clock(at + 1min);
  ASSERT_TRUE(append_start_log(folder, "Ventana de Quib: dos; se abre el navegador"));
  EXPECT_EQ(machine.read(log),
            "2026-03-02T10:04:05Z Ventana de Quib: uno; se abre el navegador\r\n"
            "2026-03-02T10:05:05Z Ventana de Quib: dos; se abre el navegador\r\n");

  // Past its bound the log holds the newest line alone.
  machine.write(log, std::string(kStartLogMaxBytes + 1, 'x'));
  ASSERT_TRUE(append_start_log(folder, "tres"));
  EXPECT_EQ(machine.read(log), "2026-03-02T10:05:05Z tres\r\n");

  // A data folder that is not there is an error, not a log somewhere else.
  EXPECT_FALSE(append_start_log(folder + "\\falta", "cuatro"));
  EXPECT_FALSE(machine.exists(folder + "\\falta"));
}

}  // namespace
}  // namespace quib::app
