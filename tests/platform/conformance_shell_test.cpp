// The shell, through quib::os() only: the property store's media dates and the COM apartment.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using platform::MediaDateKey;

TEST(ShellConformance, MediaDatesAreStoredPerFileAndMoveWithIt) {
  test::TestPc pc;
  auto& shell = os().shell();
  pc.write("C:\\f\\a.jpg");
  pc.write("C:\\f\\b.jpg");
  auto none = shell.media_dates("C:\\f\\a.jpg");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->date_taken, std::nullopt);
  EXPECT_EQ(none->date_encoded, std::nullopt);

  ASSERT_TRUE(shell.set_media_date("C:\\F\\A.JPG", MediaDateKey::DateTaken, 132'000'000'000'000'000));
  ASSERT_TRUE(shell.set_media_date("C:\\f\\a.jpg", MediaDateKey::DateEncoded, 0));
  ASSERT_TRUE(os().files().rename("C:\\f\\a.jpg", "C:\\f\\c.jpg"));
  auto moved = shell.media_dates("C:\\f\\c.jpg");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->date_taken, 132'000'000'000'000'000ULL);
  EXPECT_EQ(moved->date_encoded, 0ULL);
  // Another file carries nothing of it; removing a date leaves the other.
  EXPECT_EQ(shell.media_dates("C:\\f\\b.jpg")->date_taken, std::nullopt);
  ASSERT_TRUE(shell.set_media_date("C:\\f\\c.jpg", MediaDateKey::DateTaken, std::nullopt));
  EXPECT_EQ(shell.media_dates("C:\\f\\c.jpg")->date_taken, std::nullopt);
  EXPECT_EQ(shell.media_dates("C:\\f\\c.jpg")->date_encoded, 0ULL);
}

TEST(ShellConformance, AStoreThatCannotBeOpenedFails) {
  test::TestPc pc;
  auto& shell = os().shell();
  pc.write("C:\\f\\a.jpg");
  auto missing = shell.media_dates("C:\\f\\falta.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, win::kFileNotFound);
  EXPECT_FALSE(shell.set_media_date("C:\\f\\falta.jpg", MediaDateKey::DateTaken, 1));

  pc.pc().faults().fail_next_at("SHGetPropertyStoreFromParsingName", "C:\\f\\a.jpg", 1,
                                win::kAccessDenied);
  auto refused = shell.media_dates("C:\\f\\a.jpg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, win::kAccessDenied);
  EXPECT_TRUE(shell.media_dates("C:\\f\\a.jpg"));
}

TEST(ShellConformance, ComApartmentsCanBeEnteredAndLeft) {
  test::TestPc pc;
  auto& shell = os().shell();
  EXPECT_TRUE(shell.enter_com_apartment(platform::ComApartment::MultiThreaded));
  shell.leave_com_apartment();
  EXPECT_TRUE(shell.enter_com_apartment(platform::ComApartment::SingleThreaded));
  shell.leave_com_apartment();
}

}  // namespace
}  // namespace quib
