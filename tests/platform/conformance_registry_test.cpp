// The registry of the platform, through quib::os() only: names without case, missing keys and
// values, and writers in several processes, on the test machine of each backend, below a scratch
// key of the case's own under HKCU that the case removes again. The cases that change the
// emulated PC itself (its registry file, elevation, injected faults, its logs) run there only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/test_machine.h"

#if !defined(_WIN32)
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/emulated/emulated_platform.h"
#include "support/test_pc.h"
#endif

namespace quib {
namespace {

using platform::Hive;
using platform::RegType;
using platform::RegValue;
using platform::RegView;

// Folds an outcome into one number so that a single EXPECT_EQ can check it: 0 when the result
// holds a value, else the code of its error. Only the code is compared, so the value of a
// successful call is dropped.
template <class T>
std::uint32_t code_of(const OsResult<T>& result) {
  return result ? 0 : result.error().code;
}

// Sets ARGS[2] values "<ARGS[1]><i>" = i under HKCU\<ARGS[0]>.
QUIB_TEST_HELPER(registry_writer) {
  // Each way to go wrong has an exit code of its own: 90 for the arguments, 92 for the machine, 93
  // for a refused write. The parent asserts that wait() gives 0, so a failing case prints the step
  // at which the child stopped.
  if (args.size() != 3) return 90;
  // The child is a process of its own and shares no objects with the test, so it must take the
  // parent's machine from its environment before the first call through os().
  if (!test::install_machine_from_environment()) return 92;
  int count = std::atoi(args[2].c_str());
  for (int i = 0; i < count; ++i) {
    // The data repeats the index in the name ("a7" holds 7), which lets the parent check each
    // value as well as the number of values. One set_value per value leaves room for the other
    // process to write in between.
    auto set = os().registry().set_value(Hive::CurrentUser, args[0], args[1] + std::to_string(i),
                                         RegValue::dword(static_cast<std::uint32_t>(i)));
    if (!set) return 93;
  }
  return 0;
}

// A case on the test machine with a key of its own, "Software\QuibTests\<process>-<n>" under
// HKCU, removed with everything below it when the case ends.
class RegistryTest : public ::testing::Test {
 protected:
  // For process 4711 the first case gets "Software\QuibTests\4711-0", the second
  // "Software\QuibTests\4711-1". A process id can come round again, so the key is deleted before
  // use as well. Its result is dropped because the key is normally missing, which delete_key
  // reports as an error.
  RegistryTest() {
    // Static because GoogleTest builds a new fixture object for each case; a plain member would
    // start at 0 each time and give the same key to all of them.
    static std::atomic<int> next{0};
    key_ = "Software\\QuibTests\\" + std::to_string(os().processes().current_pid()) + "-" +
           std::to_string(next++);
    (void)os().registry().delete_key(Hive::CurrentUser, key_);
  }
  // Runs after a failed ASSERT too, since that only returns from the test's body. Members are
  // destroyed after this body, so machine_ is still in place for the delete.
  ~RegistryTest() override {
    (void)os().registry().delete_key(Hive::CurrentUser, key_);
  }
  platform::Registry& registry() { return os().registry(); }
  // A key below this case's own.
  std::string at(std::string_view rest) const {
    // An empty rest gives the key itself without a trailing backslash; "A\B" gives the key
    // followed by "\A\B".
    return rest.empty() ? key_ : key_ + "\\" + std::string(rest);
  }

  // Lives from before the constructor's body until after the destructor's, both of which reach the
  // registry through os().
  test::TestMachine machine_;
  // Holds no hive name. The hive is a separate argument of each call, so the same path can also be
  // looked for in the other hives.
  std::string key_;
};

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirStoredCase) {
  // Made in an order that no sorting gives: without case the names sort as alfa, Beta, Zeta, and
  // byte by byte as Beta, Zeta, alfa. The list checked below therefore shows which order the
  // backend uses.
  for (const char* name : {"Zeta", "alfa", "Beta"}) {
    ASSERT_TRUE(registry().set_value(Hive::CurrentUser, at(name), "Versión", RegValue::sz("1")));
  }
  // The whole path is in upper case here, "SOFTWARE\QUIBTESTS" included, so each part of it has to
  // match without case and not just the last.
  EXPECT_TRUE(registry().key_exists(Hive::CurrentUser, text::to_upper(at("ALFA"))));
  // Windows lists subkeys in its own sorted order; the emulated PC in the order they were made.
  const std::vector<std::string> expected =
      test::kEmulatedMachine ? std::vector<std::string>{"Zeta", "alfa", "Beta"}
                             : std::vector<std::string>{"alfa", "Beta", "Zeta"};
  // Asked with a lower-case path, but the names must come back in the case in which they were
  // made.
  EXPECT_EQ(registry().subkeys(Hive::CurrentUser, text::to_lower(at(""))), expected);
  // The Ó is outside ASCII, so a comparison that folds only A to Z would miss this value.
  EXPECT_EQ(registry().value(Hive::CurrentUser, text::to_lower(at("zeta")), "VERSIÓN"),
            RegValue::sz("1"));

  // Writing with other case changes the value in place under its stored name.
  ASSERT_TRUE(registry().set_value(Hive::CurrentUser, at("Zeta"), "Otro", RegValue::dword(1)));
  // Both the key and the value name differ in case from what is stored. If either were taken as
  // new, the list read next would hold an extra "versión", or still show "1" as the data of
  // "Versión".
  ASSERT_TRUE(
      registry().set_value(Hive::CurrentUser, text::to_upper(at("zeta")), "versión", RegValue::sz("2")));
  auto listed = registry().values(Hive::CurrentUser, at("Zeta"));
  ASSERT_TRUE(listed);
  // The registry promises no order of values: the emulated PC keeps the order they were made
  // in, Wine lists them by name.
  std::vector<std::pair<std::string, RegValue>> expected_values = {{"Versión", RegValue::sz("2")},
                                                                   {"Otro", RegValue::dword(1)}};
  // Off the emulated PC both lists are sorted by the same comparison, so only their contents
  // count. On it they are compared as they stand, which also checks that rewriting "Versión" left
  // it ahead of "Otro".
  if (!test::kEmulatedMachine) {
    auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(listed->begin(), listed->end(), by_name);
    std::sort(expected_values.begin(), expected_values.end(), by_name);
  }
  EXPECT_EQ(*listed, expected_values);

  // The hives are separate trees.
  EXPECT_FALSE(registry().key_exists(Hive::LocalMachine, at("")));
  EXPECT_FALSE(registry().key_exists(Hive::Users, at("")));
  // An empty path means the root of the hive, which exists although this case has written nothing
  // under HKLM.
  EXPECT_TRUE(registry().key_exists(Hive::LocalMachine, ""));
}

TEST_F(RegistryTest, MissingKeysAndValuesGiveNotFound) {
  // Makes A and A\B as parents on the way to C. A\B gets no value of its own and serves below as
  // the key without values.
  ASSERT_TRUE(registry().set_value(Hive::CurrentUser, at("A\\B\\C"), "V", RegValue::sz("x")));
  ASSERT_TRUE(registry().set_value(Hive::CurrentUser, at("A"), "W", RegValue::sz("y")));
  EXPECT_FALSE(registry().key_exists(Hive::CurrentUser, at("Nada")));

  struct Case {
    const char* what;
    OsResult<void> result;
  };
  // The calls return results of different types. This drops the value and keeps the error, so that
  // they all fit in one table.
  auto void_of = [](auto result) -> OsResult<void> {
    if (!result) return fail(result.error());
    return {};
  };
  // The calls run here, in the order written, while the table is being built; the loop only looks
  // at their results. Each is expected to fail, so A and what lies below it are still there for
  // the deletions that follow.
  const Case cases[] = {
      {"subkeys of a missing key", void_of(registry().subkeys(Hive::CurrentUser, at("Nada")))},
      {"values of a missing key", void_of(registry().values(Hive::CurrentUser, at("Nada")))},
      {"value in a missing key", void_of(registry().value(Hive::CurrentUser, at("Nada"), "V"))},
      {"missing value", void_of(registry().value(Hive::CurrentUser, at("A\\B\\C"), "Otro"))},
      {"value in a key without values",
       void_of(registry().value(Hive::CurrentUser, at("A\\B"), "V"))},
      {"deleting a missing value", registry().delete_value(Hive::CurrentUser, at("A\\B\\C"), "Otro")},
      {"deleting a value of a missing key",
       registry().delete_value(Hive::CurrentUser, at("Nada"), "V")},
      {"deleting a missing key", registry().delete_key(Hive::CurrentUser, at("A\\Nada"))},
  };
  for (const Case& c : cases) {
    // Must stop the test on an unexpected success, because the next line reads error(), which only
    // a failed result has.
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().code, win::kFileNotFound) << c.what;
  }

  // Deleting takes everything below and nothing beside.
  ASSERT_TRUE(registry().delete_value(Hive::CurrentUser, text::to_lower(at("A")), "w"));
  EXPECT_FALSE(registry().value(Hive::CurrentUser, at("A"), "W"));
  // A\B still contains C with its value V, so this has to remove a tree and not just an empty key.
  ASSERT_TRUE(registry().delete_key(Hive::CurrentUser, text::to_lower(at("A\\B"))));
  EXPECT_TRUE(registry().key_exists(Hive::CurrentUser, at("A")));
  EXPECT_FALSE(registry().key_exists(Hive::CurrentUser, at("A\\B")));
  // A has lost its only value and its only subkey but still exists, so the answer is an empty list
  // and not kFileNotFound.
  EXPECT_EQ(registry().subkeys(Hive::CurrentUser, at("A")), std::vector<std::string>{});
}

TEST_F(RegistryTest, WritersInTwoProcessesLoseNothing) {
  constexpr int kEach = 25;
  const std::string key = at("Prueba");
  std::map<std::string, std::string> env = machine_.helper_env();
  // Both helpers are constructed before either is waited for, so that their writes can overlap.
  // With first.wait() between the two, the writers would take turns and the case would prove
  // nothing.
  test::HelperProcess first("registry_writer", {key, "a", std::to_string(kEach)}, env);
  test::HelperProcess second("registry_writer", {key, "b", std::to_string(kEach)}, env);
  ASSERT_EQ(first.wait(), 0);
  ASSERT_EQ(second.wait(), 0);
  auto values = registry().values(Hive::CurrentUser, key);
  ASSERT_TRUE(values);
  // 25 names from each writer make 50. A backend that read the whole registry, changed it and
  // wrote it back without keeping the other process out would drop names here.
  EXPECT_EQ(values->size(), 2u * kEach);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kEach; ++i) {
      // The count alone would not notice a value with the wrong data, so each one is read back and
      // compared with its index.
      EXPECT_EQ(registry().value(Hive::CurrentUser, key, prefix + std::to_string(i)),
                RegValue::dword(static_cast<std::uint32_t>(i)));
    }
  }
}

// Every type of value round-trips under names read without case, in the 64-bit view and the
// 32-bit view of HKLM\SOFTWARE, which is its WOW6432Node.
TEST_F(RegistryTest, ValuesOfEveryTypeRoundTripInBothViews) {
  const std::string key = at("");
  RegValue multi;
  multi.type = RegType::MultiSz;
  multi.strings = {"uno", "tres ñ"};
  RegValue qword;
  qword.type = RegType::Qword;
  // 4294967298, which does not fit in 32 bits: a backend that kept only the lower half would give
  // back 2.
  qword.number = 0x1'0000'0002ULL;
  RegValue binary;
  binary.type = RegType::Binary;
  // The length is needed because the data begins with a zero byte; without it the string would end
  // there and be empty.
  binary.bytes = std::string("\x00\xff\x10", 3);
  RegValue expand;
  expand.type = RegType::ExpandSz;
  // The registry must give this text back as written. Replacing the reference is the work of
  // expand_strings, not of reading a value.
  expand.text = "%ProgramFiles%\\Quib";
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"Nombre", RegValue::sz("Quib – ordenador")}, {"Ruta", expand},  {"Lista", multi},
      {"Tamaño", RegValue::dword(4096)},             {"Grande", qword}, {"Datos", binary},
  };
  for (const auto& [name, value] : values) {
    ASSERT_TRUE(registry().set_value(Hive::CurrentUser, key + "\\App", name, value)) << name;
  }
  for (const auto& [name, value] : values) {
    // Reads with the key and the names in upper case, such as "TAMAÑO" for "Tamaño", so the lookup
    // has to fold letters outside ASCII too.
    EXPECT_EQ(registry().value(Hive::CurrentUser, key + "\\APP", text::to_upper(name)), value) << name;
  }
  auto listed = registry().values(Hive::CurrentUser, key + "\\App");
  ASSERT_TRUE(listed);
  // Only the size is compared, because the order of values is not promised and each value has
  // already been checked by name.
  EXPECT_EQ(listed->size(), values.size());
  EXPECT_EQ(registry().subkeys(Hive::CurrentUser, key), std::vector<std::string>{"App"});
  EXPECT_EQ(code_of(registry().value(Hive::CurrentUser, key + "\\App", "Otro")), win::kFileNotFound);
  EXPECT_EQ(code_of(registry().subkeys(Hive::CurrentUser, key + "\\Nada")), win::kFileNotFound);
  // Unlike set_value, which made App on its first write above, this call must not make the key it
  // is given.
  EXPECT_EQ(code_of(registry().set_value_in_existing_key(Hive::CurrentUser, key + "\\Nada", "V",
                                                       RegValue::dword(1))),
            win::kFileNotFound);
  ASSERT_TRUE(registry().delete_value(Hive::CurrentUser, key + "\\App", "Datos"));
  EXPECT_EQ(code_of(registry().value(Hive::CurrentUser, key + "\\App", "Datos")), win::kFileNotFound);
  // App still holds five of its six values, so the delete has to take a filled tree. The fixture's
  // destructor deletes the same key once more and ignores that it is gone.
  ASSERT_TRUE(registry().delete_key(Hive::CurrentUser, key));
  EXPECT_FALSE(registry().key_exists(Hive::CurrentUser, key + "\\App"));
  EXPECT_FALSE(registry().key_exists(Hive::CurrentUser, key));

  // The 32-bit view of HKLM\SOFTWARE is its WOW6432Node.
  const std::string machine_key =
      "SOFTWARE\\QuibPruebas" + std::to_string(os().processes().current_pid());
  // This key lies under HKLM, outside the one the fixture cleans up, so the case has to delete it
  // itself. The process id in its name keeps it apart from that of another run on the same
  // machine.
  ASSERT_TRUE(registry().set_value(Hive::LocalMachine, machine_key, "X", RegValue::dword(1),
                                 RegView::Wow32));
  EXPECT_TRUE(registry().key_exists(Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\QuibPruebas" +
                                                          std::to_string(os().processes().current_pid())));
  EXPECT_FALSE(registry().key_exists(Hive::LocalMachine, machine_key));
  // The view must be the one used for writing: in the default view this path names a key that does
  // not exist, as the check just before shows.
  ASSERT_TRUE(registry().delete_key(Hive::LocalMachine, machine_key, RegView::Wow32));
}

// Keys opened, created with their parents, enumerated one index at a time up to a name too long
// for the buffer, and a tree copied into an existing key, merging into what it holds.
TEST_F(RegistryTest, KeysOpenCreateEnumerateAndCopy) {
  const std::string key = at("");
  // The fixture only chooses a name and makes no key, so at this point the case's own key is still
  // missing.
  EXPECT_EQ(code_of(registry().open_key(Hive::CurrentUser, key, platform::KeyAccess::Read)),
            win::kFileNotFound);
  ASSERT_TRUE(registry().create_key(Hive::CurrentUser, key + "\\Origen\\Hija"));
  // Creating a key that exists, here in other case, succeeds and leaves its contents alone: Hija
  // is still listed below.
  ASSERT_TRUE(registry().create_key(Hive::CurrentUser, key + "\\origen"));
  EXPECT_TRUE(registry().open_key(Hive::CurrentUser, key + "\\ORIGEN\\hija",
                                platform::KeyAccess::ReadWrite));
  EXPECT_EQ(registry().subkeys(Hive::CurrentUser, key + "\\Origen"),
            std::vector<std::string>{"Hija"});

  // 255 characters is the longest key name Windows allows, so these two lie on either side of the
  // limit.
  const std::string longest(255, 'b');
  const std::string too_long(256, 'a');
  ASSERT_TRUE(registry().create_key(Hive::CurrentUser, key + "\\Lista\\" + longest));
  // A name Windows itself refuses to create is left out where the machine refuses it.
  const bool long_made = static_cast<bool>(
      registry().create_key(Hive::CurrentUser, key + "\\Lista\\" + too_long));
  std::vector<std::string> listed;
  bool saw_long = false;
  // Stays 0 while entries are left and then takes the code that ended the walk. Two entries and
  // the end need three steps at most; the bound of 4 keeps a backend that never reports an end
  // from looping for good.
  std::uint32_t end = 0;
  for (std::uint32_t i = 0; i < 4 && end == 0; ++i) {
    auto name = registry().enum_subkey(Hive::CurrentUser, key + "\\Lista", i);
    if (name) {
      listed.push_back(*name);
    } else if (name.error().code == platform::kMoreData) {
      // The long name takes up an index of its own, so the walk goes on past it; any other error
      // ends the loop.
      saw_long = true;
    } else {
      end = name.error().code;
    }
  }
  // Does not depend on which index the long name has: by name it comes first, by order of creation
  // last, and either way the other name is the only one listed.
  EXPECT_EQ(listed, std::vector<std::string>{longest});
  EXPECT_EQ(saw_long, long_made);
  EXPECT_EQ(end, platform::kNoMoreItems);
  EXPECT_EQ(code_of(registry().enum_subkey(Hive::CurrentUser, key + "\\Nada", 0)),
            win::kFileNotFound);

  ASSERT_TRUE(registry().set_value(Hive::CurrentUser, key + "\\Origen", "Nombre", RegValue::sz("a")));
  ASSERT_TRUE(registry().set_value(Hive::CurrentUser, key + "\\Origen\\Hija", "N", RegValue::dword(1)));
  // Destino is filled so that each kind of merge occurs: NOMBRE clashes with Nombre in other case,
  // Propio has no counterpart, and hija clashes with Hija but holds a different value.
  ASSERT_TRUE(registry().set_value(Hive::CurrentUser, key + "\\Destino", "NOMBRE", RegValue::sz("b")));
  ASSERT_TRUE(registry().set_value(Hive::CurrentUser, key + "\\Destino", "Propio", RegValue::sz("c")));
  ASSERT_TRUE(registry().set_value(Hive::CurrentUser, key + "\\Destino\\hija", "M", RegValue::dword(2)));
  ASSERT_TRUE(registry().copy_tree(Hive::CurrentUser, key + "\\Origen", Hive::CurrentUser,
                                 key + "\\Destino"));
  EXPECT_EQ(registry().value(Hive::CurrentUser, key + "\\Destino", "Nombre"), RegValue::sz("a"));
  EXPECT_EQ(registry().value(Hive::CurrentUser, key + "\\Destino", "Propio"), RegValue::sz("c"));
  // N has come from the source and M was there before, which makes 2. A copy that replaced the
  // subkey instead of merging would leave 1.
  EXPECT_EQ(registry().values(Hive::CurrentUser, key + "\\Destino\\Hija")->size(), 2u);
  // The destination's own spelling stays, and no second key "Hija" appears beside it.
  EXPECT_EQ(registry().subkeys(Hive::CurrentUser, key + "\\Destino"),
            std::vector<std::string>{"hija"});
  // Still only N: nothing flows back from the destination into the source.
  EXPECT_EQ(registry().values(Hive::CurrentUser, key + "\\Origen\\Hija")->size(), 1u);
  // The destination has to exist already. The refused copy must not make it either, as the next
  // check shows.
  EXPECT_EQ(code_of(registry().copy_tree(Hive::CurrentUser, key + "\\Origen", Hive::CurrentUser,
                                       key + "\\Nada")),
            win::kFileNotFound);
  EXPECT_FALSE(registry().key_exists(Hive::CurrentUser, key + "\\Nada"));
  ASSERT_TRUE(registry().delete_key(Hive::CurrentUser, key));
}

TEST(EnvironmentConformance, ExpandsKnownReferencesAndKeepsTheRest) {
  test::TestMachine machine;
  const std::string name = "QuibCarpeta" + std::to_string(os().processes().current_pid());
  os().env().set_variable(name, "C:\\Datos");
  // A name is looked up without case. An unknown reference keeps its percent signs, and the
  // reading goes on behind it, so the known one in the same text is still replaced. A single
  // percent sign and an empty pair are plain text.
  const std::pair<std::string, std::string> cases[] = {
      {"%" + text::to_lower(name) + "%\\a", "C:\\Datos\\a"},
      {"%QUIBNADA%\\%" + text::to_upper(name) + "%", "%QUIBNADA%\\C:\\Datos"},
      {"100%", "100%"},
      {"%%", "%%"},
      {"sin nada", "sin nada"},
  };
  for (const auto& [text, expanded] : cases) EXPECT_EQ(os().env().expand_strings(text), expanded) << text;
  os().env().set_variable(name, std::nullopt);
}

#if !defined(_WIN32)
using nlohmann::ordered_json;

// A path below HKLM, five keys deep. On an empty registry the first value set under it has to make
// all of them.
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Goes round the registry calls to see what is really stored. An ordered_json object also compares
// the order of its members, so expectations built on this fix the order of keys and values. A
// missing or malformed file makes parse throw, which fails the test.
ordered_json read_registry_file(const test::TestPc& pc) {
  std::ifstream in(pc.dir() / "registry.json");
  std::stringstream text;
  text << in.rdbuf();
  return ordered_json::parse(text.str());
}

// Replaces the whole file, so anything set before is gone unless the new text repeats it. The
// stream is a temporary and closes at the end of the statement, so the text is on disk before the
// next registry call.
void write_registry_file(const test::TestPc& pc, std::string_view text) {
  std::ofstream(pc.dir() / "registry.json", std::ios::trunc) << text;
}

// Sets the type only; the caller fills in the field that belongs to it, such as strings for
// MultiSz or number for Qword.
RegValue of_type(RegType type) {
  RegValue value;
  value.type = type;
  return value;
}

TEST(RegistryConformance, EveryTypeRoundTripsAndIsStoredInTheDocumentedFormOnTheEmulatedPc) {
  test::TestPc pc;
  auto& registry = os().registry();
  RegValue expand = of_type(RegType::ExpandSz);
  expand.text = "%ProgramFiles%\\Quib";
  RegValue multi = of_type(RegType::MultiSz);
  // The empty string in the middle has to survive. In the form Windows uses for such lists an
  // empty string marks the end, so storage of that kind would lose "tres".
  multi.strings = {"uno", "", "tres"};
  RegValue qword = of_type(RegType::Qword);
  qword.number = 0x1'0000'0002ULL;
  RegValue binary = of_type(RegType::Binary);
  binary.bytes = std::string("\x00\xff\x10", 3);
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"DisplayName", RegValue::sz("Quib – ordenador")},
      {"InstallLocation", expand},
      {"Lista", multi},
      {"EstimatedSize", RegValue::dword(4096)},
      {"Grande", qword},
      {"Datos", binary},
      {"", RegValue::sz("predeterminado")},
  };
  const std::string key = std::string(kUninstall) + "\\Quib";
  for (const auto& [name, value] : values) {
    ASSERT_TRUE(registry.set_value(Hive::LocalMachine, key, name, value)) << name;
  }
  for (const auto& [name, value] : values) {
    auto read = registry.value(Hive::LocalMachine, key, name);
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(*read, value) << name;
  }
  auto listed = registry.values(Hive::LocalMachine, key);
  ASSERT_TRUE(listed);
  // Compares the order as well: the emulated PC lists values as they were made, with the unnamed
  // default value last.
  EXPECT_EQ(*listed, values);

  // Numbers are stored as JSON numbers (0x100000002 as 4294967298), binary data as lower-case hex
  // (the bytes 00 ff 10 as "00ff10") and the default value under an empty name. A key that has no
  // values gets no "values" member at all.
  ordered_json expected = ordered_json::parse(R"({"HKLM": {"keys": {"SOFTWARE": {"keys": {
    "Microsoft": {"keys": {"Windows": {"keys": {"CurrentVersion": {"keys": {"Uninstall": {"keys": {
      "Quib": {"values": {
        "DisplayName": {"type": "REG_SZ", "data": "Quib – ordenador"},
        "InstallLocation": {"type": "REG_EXPAND_SZ", "data": "%ProgramFiles%\\Quib"},
        "Lista": {"type": "REG_MULTI_SZ", "data": ["uno", "", "tres"]},
        "EstimatedSize": {"type": "REG_DWORD", "data": 4096},
        "Grande": {"type": "REG_QWORD", "data": 4294967298},
        "Datos": {"type": "REG_BINARY", "data": "00ff10"},
        "": {"type": "REG_SZ", "data": "predeterminado"}}}}}}}}}}}}}}}})");
  EXPECT_EQ(read_registry_file(pc), expected);
}

TEST(RegistryConformance, ThirtyTwoBitViewIsTheWow6432NodeOfSoftwareOnTheEmulatedPc) {
  test::TestPc pc;
  // The same path exists in both branches with different data, so the text that comes back tells
  // which branch was read.
  write_registry_file(pc, R"({"HKLM": {"keys": {"SOFTWARE": {"keys": {
      "WOW6432Node": {"keys": {"Vendor": {"keys": {"App": {"values": {
        "DisplayName": {"type": "REG_SZ", "data": "App de 32 bits"}}}}}}},
      "Vendor": {"keys": {"App": {"values": {
        "DisplayName": {"type": "REG_SZ", "data": "App de 64 bits"}}}}}}}}}})");
  auto& registry = os().registry();
  EXPECT_EQ(
      registry.value(Hive::LocalMachine, "SOFTWARE\\Vendor\\App", "DisplayName", RegView::Wow32),
      RegValue::sz("App de 32 bits"));
  EXPECT_EQ(registry.value(Hive::LocalMachine, "Software\\Vendor\\App", "DisplayName"),
            RegValue::sz("App de 64 bits"));
  // This view shows the inside of WOW6432Node in place of SOFTWARE, so WOW6432Node itself is not
  // in the list.
  EXPECT_EQ(registry.subkeys(Hive::LocalMachine, "SOFTWARE", RegView::Wow32),
            (std::vector<std::string>{"Vendor"}));

  ASSERT_TRUE(registry.set_value(Hive::LocalMachine, "SOFTWARE\\Otra", "X", RegValue::dword(1),
                                 RegView::Wow32));
  // Looked up without a view, which shows where the value written through the 32-bit view really
  // went.
  EXPECT_TRUE(registry.key_exists(Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Otra"));
  EXPECT_FALSE(registry.key_exists(Hive::LocalMachine, "SOFTWARE\\Otra"));
  // Only HKLM\SOFTWARE is redirected.
  ASSERT_TRUE(registry.set_value(Hive::CurrentUser, "SOFTWARE\\Otra", "X", RegValue::dword(1),
                                 RegView::Wow32));
  EXPECT_TRUE(registry.key_exists(Hive::CurrentUser, "SOFTWARE\\Otra"));
}

// Setting a value in a key that exists creates no key, and HKLM's keys need administrator
// rights.
TEST(RegistryConformance, SettingInAnExistingKeyOnlyOnTheEmulatedPc) {
  test::TestPc pc;
  auto& registry = os().registry();
  // set_value makes these keys on the way. The call under test may not do that, so they have to
  // exist before the table runs.
  ASSERT_TRUE(registry.set_value(Hive::LocalMachine, "SOFTWARE\\Quib", "Otro", RegValue::sz("x")));
  ASSERT_TRUE(registry.set_value(Hive::CurrentUser, "Software\\Quib", "Otro", RegValue::sz("x")));
  struct Case {
    Hive hive;
    const char* key;
    bool elevated;
    std::uint32_t error;  // 0: set
  };
  // For a missing key under HKLM the answer is kFileNotFound with or without elevation: the lack
  // of rights is reported only for a key that exists.
  const Case cases[] = {
      {Hive::LocalMachine, "SOFTWARE\\Quib", false, win::kAccessDenied},
      {Hive::LocalMachine, "SOFTWARE\\Nada", false, win::kFileNotFound},
      {Hive::LocalMachine, "SOFTWARE\\Nada", true, win::kFileNotFound},
      {Hive::LocalMachine, "software\\quib", true, 0},
      {Hive::CurrentUser, "Software\\Quib", false, 0},
      {Hive::CurrentUser, "Software\\Quib\\Nada", false, win::kFileNotFound},
  };
  for (const Case& c : cases) {
    // Elevation is a state of the emulated PC that lasts from one row to the next, so each row has
    // to set it, even to false.
    pc.pc().set_elevated(c.elevated);
    auto set =
        registry.set_value_in_existing_key(c.hive, c.key, "StateFlags1", RegValue::dword(2));
    if (c.error == 0) {
      ASSERT_TRUE(set) << c.key;
      EXPECT_EQ(registry.value(c.hive, c.key, "stateflags1"), RegValue::dword(2)) << c.key;
    } else {
      ASSERT_FALSE(set) << c.key;
      EXPECT_EQ(set.error().code, c.error) << c.key;
    }
  }
  EXPECT_FALSE(registry.key_exists(Hive::LocalMachine, "SOFTWARE\\Nada"));
  EXPECT_FALSE(registry.key_exists(Hive::CurrentUser, "Software\\Quib\\Nada"));
  // The elevated row added StateFlags1 to this key; the value that was there before must remain.
  EXPECT_EQ(registry.value(Hive::LocalMachine, "SOFTWARE\\Quib", "Otro"), RegValue::sz("x"));
}

TEST(RegistryConformance, ReadsSeeChangesMadeOutsideAndBrokenFilesFailOnTheEmulatedPc) {
  test::TestPc pc;
  auto& registry = os().registry();
  ASSERT_TRUE(registry.set_value(Hive::CurrentUser, "Software\\Quib", "V", RegValue::dword(1)));
  // Reads once before the file changes behind the registry's back. A backend that kept the first
  // answer in memory would say 1 again after the rewrite.
  EXPECT_EQ(registry.value(Hive::CurrentUser, "Software\\Quib", "V"), RegValue::dword(1));
  write_registry_file(pc, R"({"HKCU": {"keys": {"Software": {"keys": {"Quib": {"values": {
      "V": {"type": "REG_DWORD", "data": 2}}}}}}}})");
  EXPECT_EQ(registry.value(Hive::CurrentUser, "Software\\Quib", "V"), RegValue::dword(2));

  // Three ways to be broken: text that is not JSON, a REG_DWORD below 0, which an unsigned 32-bit
  // number cannot hold, and a type name that is not known.
  for (
      const char* broken :
      {"{nope", R"({"HKCU": {"keys": {"Software": {"values": {"V": {"type": "REG_DWORD",
          "data": -1}}}}}})",
       R"({"HKCU": {"keys": {"Software": {"values": {"V": {"type": "REG_TEXT", "data": ""}}}}}})"}) {
    write_registry_file(pc, broken);
    auto read = registry.value(Hive::CurrentUser, "Software", "V");
    ASSERT_FALSE(read) << broken;
    // All three give the same code, and not kFileNotFound, so a caller can tell a damaged registry
    // from a value that is missing.
    EXPECT_EQ(read.error().code, 13u) << broken;
  }
}

TEST(RegistryConformance, InjectedWriteFailureChangesNothingOnTheEmulatedPc) {
  test::TestPc pc;
  auto& registry = os().registry();
  // Queues one failure, which the first set_value uses up; the same call at the end of the test
  // then succeeds.
  pc.pc().faults().fail_next("RegSetValue", 1, win::kAccessDenied);
  auto set = registry.set_value(Hive::LocalMachine, "SOFTWARE\\Quib", "V", RegValue::dword(1));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().code, win::kAccessDenied);
  // The key did not exist before, so a write that fails may not leave it behind empty.
  EXPECT_FALSE(registry.key_exists(Hive::LocalMachine, "SOFTWARE\\Quib"));
  EXPECT_TRUE(registry.set_value(Hive::LocalMachine, "SOFTWARE\\Quib", "V", RegValue::dword(1)));
}

TEST(RegistryConformance, AKeyThatCannotBeOpenedFailsItsReadsOnlyOnTheEmulatedPc) {
  test::TestPc pc;
  const std::string locked = std::string(kUninstall) + "\\Cerrada";
  const std::string open = std::string(kUninstall) + "\\Abierta";
  ASSERT_TRUE(os().registry().set_value(Hive::LocalMachine, locked, "DisplayName", RegValue::sz("A")));
  ASSERT_TRUE(os().registry().set_value(Hive::LocalMachine, open, "DisplayName", RegValue::sz("B")));
  // Three failures for this one path, one for each of the three kinds of read that follow. Each
  // read opens the key once, so a fourth would find nothing queued.
  pc.pc().faults().fail_next_at("RegOpenKeyEx", locked, 3, 5);
  EXPECT_EQ(os().registry().value(Hive::LocalMachine, locked, "DisplayName").error().code, 5u);
  EXPECT_EQ(os().registry().values(Hive::LocalMachine, locked).error().code, 5u);
  EXPECT_EQ(os().registry().subkeys(Hive::LocalMachine, locked).error().code, 5u);
  // A sibling under the same parent reads normally, so the failure belongs to the path and not to
  // every open.
  EXPECT_TRUE(os().registry().value(Hive::LocalMachine, open, "DisplayName"));
  // The injected failures are used up; the key reads again.
  EXPECT_EQ(os().registry().value(Hive::LocalMachine, locked, "DisplayName")->text, "A");
}

// Enumeration by index: the registry's order, the end, and a name too long for the buffer of
// 256 units, which stops an enumeration that walks up from 0.
TEST(RegistryConformance, EnumeratingSubkeysByIndexStopsAtTheEndAndAtALongNameOnTheEmulatedPc) {
  test::TestPc pc;
  const std::string long_name(256, 'a');
  const std::string longest(255, 'b');
  // 128 two-byte letters are 128 UTF-16 units: they fit although their UTF-8 text is 256 bytes.
  std::string wide;
  for (int i = 0; i < 128; ++i) wide += "\xC3\xA1";
  // The order of the keys in the file is the order of their indexes. An empty object is a key
  // without values or subkeys.
  write_registry_file(pc, R"({"HKCU": {"keys": {"Bolsas": {"keys": {"Uno": {}, ")" + wide +
                              R"(": {}, ")" + longest + R"(": {}, ")" + long_name +
                              R"(": {}, "Cinco": {}}}}}})");
  auto& registry = os().registry();
  struct Case {
    std::uint32_t index;
    std::string name;     // when found
    std::uint32_t error;  // 0: found
  };
  // Index 3 reports kMoreData, yet index 4 still gives "Cinco": the long name keeps its place and
  // does not shift what follows. With five keys, 5 is the first index past the end.
  const Case cases[] = {
      {0, "Uno", 0}, {1, wide, 0}, {2, longest, 0},
      {3, "", platform::kMoreData}, {4, "Cinco", 0}, {5, "", platform::kNoMoreItems},
  };
  for (const Case& c : cases) {
    auto name = registry.enum_subkey(Hive::CurrentUser, "bolsas", c.index);
    if (c.error == 0) {
      EXPECT_EQ(name, c.name) << c.index;
    } else {
      ASSERT_FALSE(name) << c.index;
      EXPECT_EQ(name.error().code, c.error) << c.index;
    }
  }
  // An existing key without subkeys is at its end at index 0, while a missing key is
  // kFileNotFound, so the two can be told apart.
  EXPECT_EQ(registry.enum_subkey(Hive::CurrentUser, "Bolsas\\Uno", 0).error().code,
            platform::kNoMoreItems);
  EXPECT_EQ(registry.enum_subkey(Hive::CurrentUser, "Nada", 0).error().code, win::kFileNotFound);
  // Fails the enumeration itself, once. The same index then gives its name again, since no
  // position is kept between calls.
  pc.pc().faults().fail_next_at("RegEnumKeyEx", "Bolsas", 1, 5);
  EXPECT_EQ(registry.enum_subkey(Hive::CurrentUser, "Bolsas", 0).error().code, 5u);
  EXPECT_EQ(registry.enum_subkey(Hive::CurrentUser, "Bolsas", 0), "Uno");
}

// Opening for writing and creating need administrator rights under HKLM only; creating makes
// the missing parents and keeps what exists.
TEST(RegistryConformance, OpeningAndCreatingKeysOnTheEmulatedPc) {
  test::TestPc pc;
  auto& registry = os().registry();
  ASSERT_TRUE(registry.set_value(Hive::LocalMachine, "SOFTWARE\\Tipos", "V", RegValue::sz("x")));
  ASSERT_TRUE(registry.set_value(Hive::CurrentUser, "Software\\Tipos", "V", RegValue::sz("y")));
  struct Case {
    const char* what;
    Hive hive;
    const char* key;
    platform::KeyAccess access;
    bool elevated;
    std::uint32_t error;  // 0: opens
  };
  const Case cases[] = {
      {"HKLM for reading", Hive::LocalMachine, "software\\tipos", platform::KeyAccess::Read, false, 0},
      {"HKLM for writing", Hive::LocalMachine, "SOFTWARE\\Tipos", platform::KeyAccess::ReadWrite,
       false, win::kAccessDenied},
      {"HKLM for writing, elevated", Hive::LocalMachine, "SOFTWARE\\Tipos",
       platform::KeyAccess::ReadWrite, true, 0},
      {"HKCU for writing", Hive::CurrentUser, "Software\\Tipos", platform::KeyAccess::ReadWrite,
       false, 0},
      {"a missing key", Hive::CurrentUser, "Software\\Nada", platform::KeyAccess::Read, false,
       win::kFileNotFound},
  };
  for (const Case& c : cases) {
    pc.pc().set_elevated(c.elevated);
    auto opened = registry.open_key(c.hive, c.key, c.access);
    if (c.error == 0) {
      EXPECT_TRUE(opened) << c.what;
    } else {
      ASSERT_FALSE(opened) << c.what;
      EXPECT_EQ(opened.error().code, c.error) << c.what;
    }
  }
  pc.pc().set_elevated(false);
  // One failure for a key that the table has just opened, to show that the injected code reaches
  // the caller unchanged.
  pc.pc().faults().fail_next_at("RegOpenKeyEx", "Software\\Tipos", 1, 5);
  EXPECT_EQ(registry.open_key(Hive::CurrentUser, "Software\\Tipos", platform::KeyAccess::Read)
                .error()
                .code,
            5u);

  ASSERT_TRUE(registry.create_key(Hive::CurrentUser, "Software\\Tipos\\A\\B"));
  // Succeeds although the key exists under another case. The checks after it show that the subkey
  // A and the value V are still there.
  ASSERT_TRUE(registry.create_key(Hive::CurrentUser, "software\\tipos"));
  EXPECT_EQ(registry.subkeys(Hive::CurrentUser, "Software\\Tipos"), std::vector<std::string>{"A"});
  EXPECT_TRUE(registry.key_exists(Hive::CurrentUser, "Software\\Tipos\\A\\B"));
  EXPECT_EQ(registry.value(Hive::CurrentUser, "Software\\Tipos", "V"), RegValue::sz("y"));
  EXPECT_EQ(registry.create_key(Hive::LocalMachine, "SOFTWARE\\Nueva").error().code,
            win::kAccessDenied);
  EXPECT_FALSE(registry.key_exists(Hive::LocalMachine, "SOFTWARE\\Nueva"));
  // A failed creation must leave no key behind, which the last check of this test confirms.
  pc.pc().faults().fail_next_at("RegCreateKeyEx", "Software\\Otra", 1, 5);
  EXPECT_EQ(registry.create_key(Hive::CurrentUser, "Software\\Otra").error().code, 5u);
  EXPECT_FALSE(registry.key_exists(Hive::CurrentUser, "Software\\Otra"));
}

// A copy of a whole tree into an existing key: values replaced in place by name without case,
// subkeys merged, what the destination had beside kept, the source untouched.
TEST(RegistryConformance, CopyingATreeMergesIntoTheDestinationOnTheEmulatedPc) {
  test::TestPc pc;
  // Source and destination overlap in Orden and ORDEN, in TopViews and topviews, and in {00}. Each
  // side also has something of its own, so replacing, merging and adding all occur in one copy.
  write_registry_file(pc, R"({
    "HKLM": {"keys": {"SOFTWARE": {"keys": {"Tipo": {
      "values": {"Nombre": {"type": "REG_SZ", "data": "Imágenes"}, "Orden": {"type": "REG_DWORD", "data": 1}},
      "keys": {"TopViews": {"keys": {"{00}": {"values": {"SortByList": {"type": "REG_SZ", "data": "prop:System.ItemNameDisplay"}}},
                                     "{01}": {"values": {"Datos": {"type": "REG_BINARY", "data": "00ff"}}}}}}}}}}},
    "HKCU": {"keys": {"Software": {"keys": {"Tipo": {
      "values": {"ORDEN": {"type": "REG_DWORD", "data": 7}, "Propio": {"type": "REG_SZ", "data": "sí"}},
      "keys": {"topviews": {"keys": {"{00}": {"values": {"GroupBy": {"type": "REG_SZ", "data": ""}}}}}}}}}}}})");
  auto& registry = os().registry();
  ASSERT_TRUE(registry.copy_tree(Hive::LocalMachine, "SOFTWARE\\Tipo", Hive::CurrentUser,
                                 "Software\\Tipo"));
  // ORDEN goes from 7 to 1 but keeps its spelling and its place; Nombre is new and comes after
  // Propio. Inside {00} GroupBy stays and SortByList is added, while {01} arrives whole.
  EXPECT_EQ(read_registry_file(pc)["HKCU"], ordered_json::parse(R"({"keys": {"Software": {"keys": {"Tipo": {
      "values": {"ORDEN": {"type": "REG_DWORD", "data": 1}, "Propio": {"type": "REG_SZ", "data": "sí"},
                 "Nombre": {"type": "REG_SZ", "data": "Imágenes"}},
      "keys": {"topviews": {"keys": {"{00}": {"values": {"GroupBy": {"type": "REG_SZ", "data": ""},
                                                          "SortByList": {"type": "REG_SZ", "data": "prop:System.ItemNameDisplay"}}},
                                     "{01}": {"values": {"Datos": {"type": "REG_BINARY", "data": "00ff"}}}}}}}}}}})"));
  EXPECT_EQ(registry.subkeys(Hive::LocalMachine, "SOFTWARE\\Tipo\\TopViews"),
            (std::vector<std::string>{"{00}", "{01}"}));
  // The source's {00} still has its one value, so GroupBy has not been merged back into it.
  EXPECT_EQ(registry.values(Hive::LocalMachine, "SOFTWARE\\Tipo\\TopViews\\{00}")->size(), 1u);

  EXPECT_EQ(registry.copy_tree(Hive::LocalMachine, "SOFTWARE\\Nada", Hive::CurrentUser,
                               "Software\\Tipo").error().code,
            win::kFileNotFound);
  EXPECT_EQ(registry.copy_tree(Hive::LocalMachine, "SOFTWARE\\Tipo", Hive::CurrentUser,
                               "Software\\Nada").error().code,
            win::kFileNotFound);
  EXPECT_FALSE(registry.key_exists(Hive::CurrentUser, "Software\\Nada"));
  // This test never calls set_elevated, so the refusal is how a new emulated PC answers a copy
  // into HKLM.
  EXPECT_EQ(registry.copy_tree(Hive::CurrentUser, "Software\\Tipo", Hive::LocalMachine,
                               "SOFTWARE\\Tipo").error().code,
            win::kAccessDenied);
  pc.pc().faults().fail_next_at("RegCopyTree", "SOFTWARE\\Tipo", 1, 5);
  EXPECT_EQ(registry.copy_tree(Hive::LocalMachine, "SOFTWARE\\Tipo", Hive::CurrentUser,
                               "Software\\Tipo").error().code,
            5u);
}

// The notice that the user's environment changed goes out with the broadcast's abort-if-hung
// form and its 5 s limit; the emulated PC logs each one, and a failing call is logged as nothing.
TEST(EnvironmentConformance, TheChangeNoticeIsBroadcastWithATimeLimitOnTheEmulatedPc) {
  test::TestPc pc;
  using namespace std::chrono;
  // The log line carries the time of the call. With the clock fixed at 1 March 2025 and 4 hours,
  // it has to read 2025-03-01T04:00:00Z, and the whole text can be compared.
  pc.pc().set_fixed_clock(sys_days{year{2025} / March / 1} + hours{4});
  ASSERT_TRUE(os().env().broadcast_environment_change());
  pc.pc().faults().fail_next("SendMessageTimeout", 1, win::kAccessDenied);
  auto refused = os().env().broadcast_environment_change();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, win::kAccessDenied);
  // Read only after both calls, so a line written for the refused one would show up here as well.
  std::ifstream log(pc.dir() / "log" / "broadcasts.jsonl");
  std::stringstream text;
  text << log.rdbuf();
  // Compares the file to the byte: one line, its fields in this order, the 5 s as 5000 ms. The
  // line end stands in an ordinary literal because a raw one would keep the backslash and the n as
  // two characters.
  EXPECT_EQ(text.str(),
            R"({"at":"2025-03-01T04:00:00Z","message":"WM_SETTINGCHANGE","parameter":)"
            R"("Environment","flags":"SMTO_ABORTIFHUNG","timeoutMs":5000})"
            "\n");
}
#endif

}  // namespace
}  // namespace quib
