// Explorer's date sort over the registry: the default views copied and set, the remembered
// views rewritten only where they are sorted by a date, and the five stops of the first stage.
#include "core/health/explorer_sort.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/emulated/emulated_platform.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::health {
namespace {

using platform::Hive;
using platform::RegType;
using platform::RegValue;

constexpr const char* kPictures = "{B3690E58-E961-423B-B687-386EBFD83239}";
constexpr const char* kVideos = "{5FA96407-7E77-483C-AC93-691D05850DE8}";
constexpr const char* kBags = "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\Bags";

std::string type_key(const char* id) {
  return std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FolderTypes\\") + id;
}
std::string view_key(const char* id, const char* view) { return type_key(id) + "\\TopViews\\" + view; }
std::string bag_key(const std::string& bag, const char* part, const char* id) {
  return std::string(kBags) + "\\" + bag + "\\" + part + "\\" + id;
}

constexpr unsigned char kDateModified[16] = {0x30, 0xF1, 0x25, 0xB7, 0xEF, 0x47, 0x1A, 0x10,
                                             0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC};
constexpr unsigned char kItemDate[16] = {0xB4, 0x74, 0xDB, 0xF7, 0x87, 0x42, 0x03, 0x41,
                                         0xAF, 0xBA, 0xF1, 0xB1, 0x3D, 0xCD, 0x75, 0xCF};
// System.ItemNameDisplay {B725F130-47EF-101A-A5F1-02608C9EEBAC}, 10.
constexpr unsigned char kName[16] = {0x30, 0xF1, 0x25, 0xB7, 0xEF, 0x47, 0x1A, 0x10,
                                     0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC};

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A remembered sort: `columns` at byte 16, one property, the direction; `size` bytes in all.
RegValue sort_value(std::uint8_t columns, const unsigned char (&format_id)[16], std::uint32_t id,
                    std::uint32_t direction, std::size_t size = 44, char head = '\0') {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = head;
  bytes[16] = static_cast<char>(columns);
  for (std::size_t i = 0; i < 16; ++i) bytes[20 + i] = static_cast<char>(format_id[i]);
  put_u32(bytes, 36, id);
  put_u32(bytes, 40, direction);
  RegValue value;
  value.type = RegType::Binary;
  value.bytes = bytes;
  return value;
}

const RegValue kWritten = sort_value(1, kDateModified, 14, 0xFFFFFFFF);

class ExplorerSortTest : public ::testing::Test {
 protected:
  void set(Hive hive, const std::string& key, const char* name, const RegValue& value) {
    ASSERT_TRUE(os().registry().set_value(hive, key, name, value)) << key;
  }
  // Windows' own folder types, each with one view sorted by name.
  void machine_types() {
    for (const char* id : {kPictures, kVideos}) {
      set(Hive::LocalMachine, type_key(id), "CanonicalName", RegValue::sz(id));
      set(Hive::LocalMachine, view_key(id, "{00000000}"), "SortByList", RegValue::sz("prop:System.ItemNameDisplay"));
    }
  }
  RegValue read(const std::string& key, const char* name) {
    auto value = os().registry().value(Hive::CurrentUser, key, name);
    return value ? *value : RegValue::sz("<missing>");
  }
  test::TestPc pc_;
};

TEST_F(ExplorerSortTest, TheDefaultViews) {
  machine_types();
  // Pictures: the user has views, one already right, one with an expandable empty GroupBy.
  // Videos: none yet.
  set(Hive::CurrentUser, view_key(kPictures, "{A}"), "SortByList", RegValue::sz("prop:-System.DateModified"));
  set(Hive::CurrentUser, view_key(kPictures, "{A}"), "GroupBy", RegValue::sz(std::string("\0\0", 2)));
  set(Hive::CurrentUser, view_key(kPictures, "{B}"), "SortByList", RegValue::sz("prop:System.ItemDate"));
  RegValue expand;
  expand.type = RegType::ExpandSz;
  set(Hive::CurrentUser, view_key(kPictures, "{B}"), "GroupBy", expand);

  EXPECT_EQ(explorer_sort_by_date(), 0u);
  EXPECT_FALSE(os().registry().key_exists(Hive::CurrentUser, view_key(kPictures, "{00000000}")));
  EXPECT_EQ(read(type_key(kVideos), "CanonicalName"), RegValue::sz(kVideos));
  for (const std::string& view : {view_key(kPictures, "{A}"), view_key(kPictures, "{B}"), view_key(kVideos, "{00000000}")}) {
    EXPECT_EQ(read(view, "SortByList"), RegValue::sz("prop:-System.DateModified")) << view;
  }
  EXPECT_EQ(read(view_key(kPictures, "{A}"), "GroupBy"), RegValue::sz(std::string("\0\0", 2)));
  EXPECT_EQ(read(view_key(kPictures, "{B}"), "GroupBy"), RegValue::sz(""));
  EXPECT_EQ(read(view_key(kVideos, "{00000000}"), "GroupBy"), RegValue::sz(""));

  // A second run writes nothing: a write would take the failure queued for it.
  pc_.pc().faults().fail_next("RegSetValue", 1, 5);
  EXPECT_EQ(explorer_sort_by_date(), 0u);
  EXPECT_EQ(pc_.pc().faults().remaining("RegSetValue"), 1);
}

TEST_F(ExplorerSortTest, TheRememberedViewsSortedByADate) {
  machine_types();
  struct Case {
    const char* what;
    RegValue sort;
    bool rewritten;
  };
  RegValue text = RegValue::sz("prop:System.DateModified");
  const Case cases[] = {
      {"by name", sort_value(1, kName, 10, 1), false},
      {"by item date, ascending", sort_value(1, kItemDate, 100, 1), true},
      {"by date modified, ascending", sort_value(1, kDateModified, 14, 1), true},
      {"already the record", kWritten, false},
      {"non-zero head", sort_value(1, kDateModified, 14, 0xFFFFFFFF, 44, '\x07'), true},
      {"longer", sort_value(1, kItemDate, 100, 0xFFFFFFFF, 60), true},
      {"two columns", sort_value(2, kItemDate, 100, 1), false},
      {"item date's id wrong", sort_value(1, kItemDate, 14, 1), false},
      {"too short", sort_value(1, kItemDate, 100, 1, 43), false},
      {"a text", text, false},
  };
  std::uint32_t expected = 0;
  int n = 0;
  for (const Case& c : cases) {
    // Each case in a bag of its own, under Shell or ComDlg, for Pictures or Videos.
    const std::string bag = std::to_string(n);
    set(Hive::CurrentUser, bag_key(bag, n % 2 == 0 ? "Shell" : "ComDlg", n % 3 == 0 ? kPictures : kVideos), "Sort", c.sort);
    ++n;
    if (c.rewritten) ++expected;
  }
  // Another folder type and another part are never looked at.
  set(Hive::CurrentUser, bag_key("90", "Shell", "{7D49D726-3C21-4F05-99AA-FDC2C9474656}"), "Sort",
      sort_value(1, kItemDate, 100, 1));
  set(Hive::CurrentUser, bag_key("91", "Otra", kPictures), "Sort", sort_value(1, kItemDate, 100, 1));

  EXPECT_EQ(explorer_sort_by_date(), expected);
  n = 0;
  for (const Case& c : cases) {
    const std::string bag = std::to_string(n);
    const std::string key = bag_key(bag, n % 2 == 0 ? "Shell" : "ComDlg", n % 3 == 0 ? kPictures : kVideos);
    ++n;
    EXPECT_EQ(read(key, "Sort"), c.rewritten ? kWritten : c.sort) << c.what;
  }
  EXPECT_EQ(read(bag_key("90", "Shell", "{7D49D726-3C21-4F05-99AA-FDC2C9474656}"), "Sort"), sort_value(1, kItemDate, 100, 1));
  EXPECT_EQ(read(bag_key("91", "Otra", kPictures), "Sort"), sort_value(1, kItemDate, 100, 1));
  // Run again: every date-sorted bag is the record now.
  EXPECT_EQ(explorer_sort_by_date(), 0u);

  // A failed write is not counted; the enumeration stops at a bag name longer than 255 units.
  set(Hive::CurrentUser, bag_key("92", "Shell", kPictures), "Sort", sort_value(1, kItemDate, 100, 1));
  set(Hive::CurrentUser, bag_key(std::string(256, 'x'), "Shell", kPictures), "Sort", sort_value(1, kItemDate, 100, 1));
  set(Hive::CurrentUser, bag_key("93", "Shell", kPictures), "Sort", sort_value(1, kItemDate, 100, 1));
  pc_.pc().faults().fail_next("RegSetValue", 1, 5);
  EXPECT_EQ(explorer_sort_by_date(), 0u);
  EXPECT_EQ(read(bag_key("93", "Shell", kPictures), "Sort"), sort_value(1, kItemDate, 100, 1));
}

TEST_F(ExplorerSortTest, NoShellBagsAtAll) {
  machine_types();
  EXPECT_EQ(explorer_sort_by_date(), 0u);
  EXPECT_EQ(read(view_key(kPictures, "{00000000}"), "SortByList"), RegValue::sz("prop:-System.DateModified"));
}

// The first stage stops at its first failure with that step's text; what was done stays.
TEST_F(ExplorerSortTest, TheDefaultViewsStopAtTheFirstFailure) {
  struct Case {
    const char* what;
    std::function<void(test::TestPc&)> arrange;
    std::string_view error;
    bool pictures_done;
  };
  const Case cases[] = {
      {"no machine Videos type",
       [](test::TestPc&) { ASSERT_TRUE(os().registry().delete_key(Hive::LocalMachine, type_key(kVideos))); },
       kNoFolderTypeText, true},
      {"the user's key cannot be created",
       [](test::TestPc& pc) { pc.pc().faults().fail_next_at("RegCreateKeyEx", type_key(kPictures), 1, 5); },
       kSortNotSavedText, false},
      {"the copy fails",
       [](test::TestPc& pc) { pc.pc().faults().fail_next_at("RegCopyTree", type_key(kPictures), 1, 5); },
       kViewNotCopiedText, false},
      {"the machine type has no views",
       [](test::TestPc&) {
         ASSERT_TRUE(os().registry().delete_key(Hive::LocalMachine, type_key(kPictures) + "\\TopViews"));
       },
       kViewsNotFoundText, false},
      {"a view cannot be opened",
       [](test::TestPc& pc) { pc.pc().faults().fail_next_at("RegOpenKeyEx", view_key(kPictures, "{00000000}"), 1, 5); },
       kViewNotOpenedText, false},
      {"a value cannot be written",
       [](test::TestPc& pc) { pc.pc().faults().fail_next("RegSetValue", 1, 5); },
       kSortNotSavedText, false},
  };
  for (const Case& c : cases) {
    test::TestPc pc;
    for (const char* id : {kPictures, kVideos}) {
      ASSERT_TRUE(os().registry().set_value(Hive::LocalMachine, view_key(id, "{00000000}"), "SortByList",
                                            RegValue::sz("prop:System.ItemNameDisplay")));
    }
    c.arrange(pc);
    EXPECT_EQ(explorer_sort_by_date(), tl::make_unexpected(std::string(c.error))) << c.what;
    auto pictures = os().registry().value(Hive::CurrentUser, view_key(kPictures, "{00000000}"), "SortByList");
    EXPECT_EQ(pictures && pictures->text == "prop:-System.DateModified", c.pictures_done) << c.what;
    EXPECT_FALSE(os().registry().key_exists(Hive::CurrentUser, view_key(kVideos, "{00000000}"))) << c.what;
  }
}

}  // namespace
}  // namespace quib::health
