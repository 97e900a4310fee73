// The typed settings: size thresholds and the low-space test, the switches, the program lists
// and the phone kind.
#include <gtest/gtest.h>

#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "db/db_test_support.h"
#include "db/open.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

using namespace settings;

// The tests put raw text into the ajustes table and read it back through the typed functions,
// which must turn anything malformed or missing into a default. The helpers write and delete
// single rows without the typed checks, so a test can plant values that the typed savers would
// refuse. Saves are checked from both ends, in the stored text and through the reader, and a
// refused save must leave the earlier values in place. Tests of free space also change drive C of
// the emulated PC.
class TypedSettingsTest : public DbFixture {
 protected:
  // The assertion returns from this helper only: after a failed write the calling test goes on,
  // marked as failed.
  void store(std::string_view key, std::string_view value) {
    ASSERT_TRUE(set_setting(db_, key, value));
  }
  // A missing row is a different case from an empty value, so it needs a delete. The key is joined
  // into the SQL as it is and must not contain a quote.
  void forget(const std::string& key) {
    exec(db_, "DELETE FROM ajustes WHERE clave = '" + key + "'");
  }
};

// A text is taken whole or not at all: "20 GB" and "2.5" give the default of 15, not 20 or 2. Zero
// counts as unusable too.
TEST_F(TypedSettingsTest, SizeSettingReadsOnlyPositiveDecimalNumbers) {
  struct Case {
    std::optional<std::string> stored;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"20", 20},
      {" 20 ", 20},
      {"\t20\n", 20},
      {"\u00a020\u3000", 20},  // no-break and ideographic spaces are white space too
      {"+20", 20},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 15},  // above 64 bits
      {"-20", 15},
      {"20 GB", 15},
      {"2.5", 15},
      {"0", 15},
      {"+", 15},
      {"++20", 15},
      {"", 15},
      {std::nullopt, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<missing>"));
    // Without this the missing-row case would read the value left by the case before it.
    forget("aviso_espacio_c_gb");
    if (c.stored) store("aviso_espacio_c_gb", *c.stored);
    EXPECT_EQ(read_size_setting(db_, kLowSpaceThreshold), c.expected);
  }
}

TEST_F(TypedSettingsTest, ThresholdsAreSavedAsDecimalTextOrRefusedWhenZeroOrTooLarge) {
  EXPECT_EQ(read_thresholds(db_), (Thresholds{15, 1, 200, 500}));
  ASSERT_TRUE(save_thresholds(db_, Thresholds{20, 2, 300, 1000}));
  // The raw rows show the units behind the struct's order: GB for the first two fields, MB for the
  // last two. Rows come sorted by key, which is not the order of the fields.
  EXPECT_EQ(query_rows(db_,
                       "SELECT clave, valor FROM ajustes WHERE clave NOT LIKE 'actuar%' "
                       "ORDER BY clave"),
            (Rows{{"archivo_grande_mb", "1000"},
                  {"aviso_espacio_c_gb", "20"},
                  {"instalador_grande_mb", "300"},
                  {"programa_grande_gb", "2"}}));
  EXPECT_EQ(read_thresholds(db_), (Thresholds{20, 2, 300, 1000}));

  // Only the last field is wrong and the other three differ from what is stored, so a save that
  // wrote fields before checking them all would show up in the next read as 25, 3 or 400.
  auto refused = save_thresholds(db_, Thresholds{25, 3, 400, 0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Los umbrales tienen que ser mayores que 0.");
  EXPECT_EQ(read_thresholds(db_), (Thresholds{20, 2, 300, 1000}));

  // The big-file threshold is bounded where it is saved: 1 TB at most.
  auto too_large = save_thresholds(db_, Thresholds{25, 3, 400, 1'048'577});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "El tamaño de archivo grande puede ser como mucho de 1048576 MB (1 TB).");
  EXPECT_EQ(read_thresholds(db_), (Thresholds{20, 2, 300, 1000}));
  // The limit itself is accepted: 1024 * 1024 = 1,048,576 MB, one less than the value refused
  // above.
  ASSERT_TRUE(save_thresholds(db_, Thresholds{25, 3, 400, 1'048'576}));
  EXPECT_EQ(read_thresholds(db_), (Thresholds{25, 3, 400, 1'048'576}));
}

// The expected limits fit 5 GiB plus the smaller of the stored margin and the disk's share, where
// the share is 15% of the disk but at least 5 GiB. For 500 GiB that is 5 + min(15, 75) = 20 GiB.
// Free space equal to the limit is not low.
TEST_F(TypedSettingsTest, LowOnSpaceAtTheByteBoundaries) {
  // A size that 100 does not divide pins the rounding: 68,719,476,736 / 100 is cut to 687,194,767,
  // times 15 is 10,307,921,505, and 5 GiB more gives the limit of 15,676,630,625 bytes.
  constexpr std::uint64_t kGiB64 = 64 * kGiB;
  struct Case {
    const char* what;
    std::optional<std::string> low_space_gb;
    std::uint64_t free;
    std::uint64_t total;
    bool low;
  };
  // In the last case 17,179,869,184 GiB is 2^34 * 2^30 = 2^64 bytes. Wrapped to 0 it would leave a
  // limit of 5 GiB, and 80 GiB less one byte would no longer be low.
  const Case cases[] = {
      {"64 GiB, one byte under", std::nullopt, 15'676'630'624, kGiB64, true},
      {"64 GiB, at the limit", std::nullopt, 15'676'630'625, kGiB64, false},
      {"100 GiB, 19.9 GiB free", std::nullopt, 199 * kGiB / 10, 100 * kGiB, true},
      {"100 GiB, 20 GiB free", std::nullopt, 20 * kGiB, 100 * kGiB, false},
      {"500 GiB, under 20 GiB", std::nullopt, 20 * kGiB - 1, 500 * kGiB, true},
      {"20 GiB disk: the share is at least 5 GiB", std::nullopt, 10 * kGiB - 1, 20 * kGiB, true},
      {"20 GiB disk at 10 GiB", std::nullopt, 10 * kGiB, 20 * kGiB, false},
      {"a smaller margin", "1", 6 * kGiB - 1, 500 * kGiB, true},
      {"a smaller margin, enough", "1", 6 * kGiB, 500 * kGiB, false},
      {"a huge margin is capped by the share", "18446744073709551615", 80 * kGiB - 1, 500 * kGiB,
       true},
      {"2^64 bytes of margin do not wrap to 0", "17179869184", 80 * kGiB - 1, 500 * kGiB, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget("aviso_espacio_c_gb");
    if (c.low_space_gb) store("aviso_espacio_c_gb", *c.low_space_gb);
    EXPECT_EQ(is_low_on_space(db_, c.free, c.total), c.low);
  }
}

TEST_F(TypedSettingsTest, BigProgramFloorDropsTo50MiBWhenTheSystemDriveIsLow) {
  auto set_c = [&](std::uint64_t free, std::uint64_t total) {
    pc_.edit([&](platform::emulated::PcConfig& config) {
      auto* c = config.drive('C');
      ASSERT_NE(c, nullptr);
      c->free_bytes = free;
      c->total_bytes = total;
    });
  };
  // With 100 GiB in total the limit is 20 GiB, so 10 GiB free is low and 50 GiB, set next, is not.
  set_c(10 * kGiB, 100 * kGiB);
  EXPECT_EQ(big_program_floor(db_), 52'428'800u);
  set_c(50 * kGiB, 100 * kGiB);
  EXPECT_EQ(big_program_floor(db_), 1'073'741'824u);
  // Drive C still has 50 GiB free here, so the stored number of GiB applies instead of the default
  // of 1.
  store("programa_grande_gb", "3");
  EXPECT_EQ(big_program_floor(db_), 3 * kGiB);
}

// The two kinds of switch fail in opposite directions: an unknown text leaves distribution off and
// the organizer on. Spaces are not trimmed, unlike in the size settings, so " 1" does not turn
// distribution on.
TEST_F(TypedSettingsTest, SwitchesReadOnlyTheirExactText) {
  struct Case {
    std::optional<std::string> stored;
    bool distribute;  // repartir_espacio: "1" only
    bool organizer;   // the organizer switches: all but "0"
  };
  const Case cases[] = {
      {"1", true, true},   {"0", false, false}, {"true", false, true},       {" 1", false, true},
      {"no", false, true}, {"", false, true},   {std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<missing>"));
    forget("repartir_espacio");
    for (auto key : kOrganizerSwitchKeys) forget(std::string(key));
    if (c.stored) {
      store("repartir_espacio", *c.stored);
      for (auto key : kOrganizerSwitchKeys) store(key, *c.stored);
    }
    EXPECT_EQ(auto_distribute_enabled(db_), c.distribute);
    for (std::size_t i = 0; i < kOrganizerSwitchKeys.size(); ++i) {
      EXPECT_EQ(organizer_switch(db_, i), c.organizer) << kOrganizerSwitchKeys[i];
    }
  }
  // Each position reads its own key.
  for (auto key : kOrganizerSwitchKeys) forget(std::string(key));
  // The loop above gives every key the same text and could not notice swapped positions. Here one
  // key differs, and only position 2 may turn false.
  store("apartar_capturas", "0");
  EXPECT_TRUE(organizer_switch(db_, 0));
  EXPECT_TRUE(organizer_switch(db_, 1));
  EXPECT_FALSE(organizer_switch(db_, 2));
  EXPECT_TRUE(organizer_switch(db_, 3));
}

TEST_F(TypedSettingsTest, ProgramListsRoundTripAsCompactJson) {
  // A list that was never saved reads as no value, which callers can tell from an empty list.
  EXPECT_EQ(movable_programs(db_), std::nullopt);
  EXPECT_EQ(unmovable_programs(db_), std::nullopt);

  ASSERT_TRUE(save_movable_programs(db_, {"Steam", "Juego \"X\""}));
  EXPECT_EQ(*read_setting(db_, "programas_movibles"), R"(["Steam","Juego \"X\""])");
  EXPECT_EQ(movable_programs(db_), (std::vector<std::string>{"Steam", "Juego \"X\""}));

  std::vector<std::pair<std::string, std::string>> unmovable{{"Office", "usa un servicio"}};
  ASSERT_TRUE(save_unmovable_programs(db_, unmovable));
  EXPECT_EQ(*read_setting(db_, "programas_no_movibles"), R"([["Office","usa un servicio"]])");
  EXPECT_EQ(unmovable_programs(db_), unmovable);
}

TEST_F(TypedSettingsTest, ProgramListsThatAreNotUtf8FailWithTheWritersErrorAndStoreNothing) {
  ASSERT_TRUE(save_movable_programs(db_, {"Steam"}));
  // The escape ends at \xff because g is not a hex digit. The bad byte follows "Jue", hence index
  // 3 in the error.
  const std::string bad = "Jue\xffgo";
  const std::string writer_error =
      "[json.exception.type_error.316] invalid UTF-8 byte at index 3: 0xFF";
  auto movable = save_movable_programs(db_, {"Steam", bad});
  ASSERT_FALSE(movable);
  EXPECT_EQ(movable.error(), writer_error);
  auto unmovable = save_unmovable_programs(db_, {{"Office", bad}});
  ASSERT_FALSE(unmovable);
  EXPECT_EQ(unmovable.error(), writer_error);
  EXPECT_EQ(*read_setting(db_, "programas_movibles"), R"(["Steam"])");
  // The outer value says that the read worked, the inner one that there is a row: the refused save
  // created none.
  EXPECT_EQ(*read_setting(db_, "programas_no_movibles"), std::nullopt);
}

TEST_F(TypedSettingsTest, ProgramListsThatDoNotParseReadAsNothing) {
  // One element of the wrong type or text after the array discards the whole list, so the valid
  // "a" is not returned alone.
  const char* movable[] = {R"({"a":1})", R"(["a"] x)", R"(["a",1])", "no es json"};
  for (const char* text : movable) {
    store("programas_movibles", text);
    EXPECT_EQ(movable_programs(db_), std::nullopt) << text;
  }
  store("programas_movibles", " [\"a\"] \n");
  EXPECT_EQ(movable_programs(db_), (std::vector<std::string>{"a"}));

  // Each entry must be an array of exactly two strings: one, three, a number in second place or a
  // bare string all discard the list.
  const char* unmovable[] = {R"([["a"]])", R"([["a","b","c"]])", R"([["a",2]])", R"(["a"])"};
  for (const char* text : unmovable) {
    store("programas_no_movibles", text);
    EXPECT_EQ(unmovable_programs(db_), std::nullopt) << text;
  }
}

TEST_F(TypedSettingsTest, PhoneKindAcceptsOnlyTheThreeKinds) {
  EXPECT_EQ(phone_kind(db_), "");
  for (const char* kind : {"android", "iphone", "ninguno"}) {
    ASSERT_TRUE(set_phone_kind(db_, kind));
    EXPECT_EQ(phone_kind(db_), kind);
  }
  // The comparison is case-sensitive, and the refusal keeps the last kind accepted by the loop.
  auto refused = set_phone_kind(db_, "Android");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Móvil desconocido.");
  EXPECT_EQ(phone_kind(db_), "ninguno");
}

TEST_F(TypedSettingsTest, ReadersGiveTheirDefaultsOnADatabaseError) {
  // Without the table every query fails. Readers then answer as if nothing were stored, so their
  // callers cannot see the error; the writer does pass on the database's message.
  exec(db_, "DROP TABLE ajustes");
  EXPECT_EQ(read_thresholds(db_), (Thresholds{15, 1, 200, 500}));
  EXPECT_FALSE(auto_distribute_enabled(db_));
  EXPECT_TRUE(organizer_switch(db_, 1));
  EXPECT_EQ(phone_kind(db_), "");
  EXPECT_EQ(movable_programs(db_), std::nullopt);
  auto failed = set_phone_kind(db_, "iphone");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table: ajustes");
}

}  // namespace
}  // namespace quib::test
