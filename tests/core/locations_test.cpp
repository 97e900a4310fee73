// The recognition scan and what it reads: the PowerShell disk probes (answered by pc.json tool
// rules), the backup disk record, the user folders, the media counts and their layouts, on the
// organizer's small PC (C:, D:) with a USB stick E: and a network drive N:.
#include "core/organizer/locations.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/health/disk_probes.h"
#include "core/organizer_test_support.h"
#include "core/settings/backup_records.h"
#include "core/settings/settings_store.h"
#include "platform/emulated/disk_health_state.h"

namespace quib::organizer {
namespace {

constexpr const char* kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
constexpr const char* kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The helpers change the emulated PC (probe answers, drives, user folders) before the code under
// test reads it. A test may change the answers and read again, as the probe cases do several times
// over.
class LocationsTest : public test::OrganizerFixture {
 protected:
  // PowerShell prints `partitions` for the partition script and `disks` for the physical-disk
  // script.
  void answer_probes(const std::string& partitions, const std::string& disks) {
    pc_.edit([&](platform::emulated::PcConfig& config) {
      // Dropping the earlier rules lets a test call this repeatedly: each call replaces both
      // answers, so none from the case before can still match.
      config.tools.clear();
      const std::pair<const char*, const std::string*> scripts[] = {{"*Get-Partition*", &partitions},
                                                                    {"*Get-PhysicalDisk*", &disks}};
      for (const auto& [pattern, out] : scripts) {
        platform::emulated::ToolRule rule;
        rule.program = kPowerShell;
        // The two scripts are told apart only by the cmdlet name in the last argument, with
        // wildcards on both sides so that the rest of the script text need not be repeated here.
        rule.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", pattern};
        rule.out = *out;
        config.tools.push_back(rule);
      }
    });
  }
  // A drive needs both its entry in the configuration and its folder on the host, drives/<letter>,
  // which the last line makes. The sizes are the same for each added drive: 32 GiB in total with 1
  // GiB free.
  void add_drive(char letter, platform::DriveType type) {
    pc_.edit([&](platform::emulated::PcConfig& config) {
      platform::emulated::DriveConfig drive;
      drive.letter = letter;
      drive.type = type;
      drive.label = "USB";
      // The ULL matters: 32 << 30 is 34,359,738,368, which does not fit a 32-bit int.
      drive.total_bytes = 32ULL << 30;
      drive.free_bytes = 1ULL << 30;
      config.drives.push_back(drive);
    });
    std::filesystem::create_directories(pc_.dir() / "drives" / std::string(1, letter));
  }
  // The assertion leaves only this helper when it fails; the failure is recorded, but the calling
  // test goes on.
  void set_user_folder(const char* value_name, const std::string& path) {
    ASSERT_TRUE(os().registry().set_value(platform::Hive::CurrentUser, kUserShellFolders, value_name,
                                          platform::RegValue::sz(path)));
  }
  // A failed scan is recorded and an empty one returned. The tests that index into the disks
  // assert their number first, so they stop there instead of reading past the end.
  RecognitionScan scan() {
    auto scanned = locations_overview(db_);
    EXPECT_TRUE(scanned) << scanned.error();
    return scanned ? *scanned : RecognitionScan{};
  }
};

TEST_F(LocationsTest, MediaFolderLayoutsAndCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below the folder
    FolderLayout layout;
    std::uint64_t photos;
    std::uint64_t videos;
  };
  // In "events", 1850 and 2200 have four digits and still count as events, and a photo two levels
  // down counts too. In "mixed", one photo lies under a year, one under an event and two at the
  // top, and loose wins. In "documents only", a year folder without media does not make the layout
  // years. Node_Modules shows that the name is matched whatever its case.
  const Case cases[] = {
      {"years", {"2019\\a.jpg", "2019\\b.jpg", "2020\\c.mp4", "suelta.png"}, FolderLayout::years, 3, 1},
      {"loose", {"a.jpg", "b.heic", "c.mov"}, FolderLayout::loose, 2, 1},
      {"events", {"Boda\\a.jpg", "1850\\b.jpg", "2200\\c.jpg", "Viaje\\x\\d.jpg"}, FolderLayout::events, 4, 0},
      {"mixed", {"2019\\a.jpg", "Boda\\b.jpg", "c.jpg", "d.jpg"}, FolderLayout::loose, 4, 0},
      {"documents only", {"carta.docx", "2019\\nota.txt"}, FolderLayout::empty, 0, 0},
      {"empty", {}, FolderLayout::empty, 0, 0},
      {"hidden and node_modules left out",
       {".oculta\\a.jpg", "$RECYCLE.BIN\\b.jpg", "Node_Modules\\c.jpg", ".d.jpg", "e.jpg"},
       FolderLayout::loose, 1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = "D:\\Caso" + std::to_string(n++);
    // Made explicitly because the "empty" case writes no file and its folder would not exist
    // otherwise. The number in the name gives each case a folder of its own, so no count includes
    // files of another case.
    pc_.mkdirs(folder);
    for (const std::string& file : c.files) pc_.write(folder + "\\" + file, "123");
    const MediaFolder counted = count_media_folder("Caso", folder);
    EXPECT_EQ(counted.layout, c.layout) << c.what;
    EXPECT_EQ(counted.photos, c.photos) << c.what;
    EXPECT_EQ(counted.videos, c.videos) << c.what;
    // Each file holds three bytes, so the total follows from the counts. Only media add to it:
    // "documents only" has six bytes on the disk and expects 0.
    EXPECT_EQ(counted.bytes, 3 * (c.photos + c.videos)) << c.what;
    EXPECT_FALSE(counted.partial) << c.what;
  }
}

TEST_F(LocationsTest, AWalkStopsAfter150000Entries) {
  // Written on the host directly: 150,001 entries below the folder, the folder itself the first.
  const std::string folder = "D:\\Muchas";
  pc_.mkdirs(folder);
  const auto host = pc_.host(folder);
  // The unnamed stream creates an empty file and closes it at the end of the statement, so one
  // handle at most is open during the loop.
  for (int i = 0; i < 150'001; ++i) std::ofstream(host / ("f" + std::to_string(i) + ".jpg"));
  const MediaFolder counted = count_media_folder("Muchas", folder);
  EXPECT_TRUE(counted.partial);
  // The folder takes one of the 150,000 entries, which leaves 149,999 for photos; a stopped walk
  // still returns what it had counted.
  EXPECT_EQ(counted.photos, 149'999u);

  // Two files have to go to reach the limit exactly: 149,999 files and the folder are 150,000
  // entries, and that walk is complete. The photo count is the same as before, so only the partial
  // flag tells the two results apart.
  std::filesystem::remove(host / "f0.jpg");
  std::filesystem::remove(host / "f1.jpg");
  const MediaFolder all = count_media_folder("Muchas", folder);
  EXPECT_FALSE(all.partial);
  EXPECT_EQ(all.photos, 149'999u);
}

TEST_F(LocationsTest, TheProbesDecodeWhatPowerShellPrints) {
  struct Case {
    const char* what;
    std::string partitions;
    std::vector<health::PartitionModel> models;
  };
  // The first case also shows trimming and filtering: the spaces around the model go, an empty
  // model is kept, and the entry with a numeric letter and the bare 7 are dropped without losing
  // their neighbours. A lone object reads as a list of one. Two JSON values in a row give nothing,
  // although each is valid alone.
  const Case cases[] = {
      {"a mark and a line break around an array", "\xEF\xBB\xBF[{\"letter\":\"C:\",\"model\":\" Samsung SSD \"},"
       "{\"letter\":\"D:\",\"model\":\"\"},{\"letter\":5,\"model\":\"x\"},7]\r\n",
       {{"C:", "Samsung SSD"}, {"D:", ""}}},
      {"one object for one partition", "{\"letter\":\"C:\",\"model\":\"WD\"}", {{"C:", "WD"}}},
      {"nothing printed", "", {}},
      {"two values", "[] []", {}},
  };
  for (const Case& c : cases) {
    answer_probes(c.partitions, "");
    EXPECT_EQ(health::probe_partitions(), c.models) << c.what;
  }
  // The disk script still prints nothing here, as set by the last case: that is no probe at all,
  // unlike the printed null below, which gives a probe with no disks.
  EXPECT_FALSE(health::probe_physical_disks());

  answer_probes("", "null");
  EXPECT_EQ(health::probe_physical_disks(), (health::Probe{"2025-03-01T12:00:00Z", {}, 0}));
  answer_probes("", R"({"disks":[{"name":"A","media":"SSD","health":"Healthy","operational":"OK"},)"
                    R"({"media":"HDD","health":"Healthy","operational":"OK"}],"diskEvents":-4})");
  // The second disk has no name and is left out, while the first stays. A negative event count
  // becomes 0.
  EXPECT_EQ(health::probe_physical_disks(),
            (health::Probe{"2025-03-01T12:00:00Z", {{"A", "SSD", "Healthy", "OK"}}, 0}));
  answer_probes("", R"({"disks":{"name":"B","media":"","health":"Warning","operational":"Degraded"},"diskEvents":3})");
  // A lone object under "disks" is read as a list of one, and an empty media is kept as it is.
  EXPECT_EQ(health::probe_physical_disks(),
            (health::Probe{"2025-03-01T12:00:00Z", {{"B", "", "Warning", "Degraded"}}, 3}));
  answer_probes("", R"({"disks":[],"diskEvents":"3"})");
  // The count must be a JSON number: the text "3" reads as 0, and the probe itself still stands.
  EXPECT_EQ(health::probe_physical_disks()->disk_events, 0u);
}

TEST_F(LocationsTest, TheBackupDiskRecordReadsOrFallsBackToEmpty) {
  struct Case {
    const char* stored;  // nullptr: no row
    disk_backup::DiskRecord record;
  };
  // One bad field empties the whole record, not just itself: a number in "rejected" also loses the
  // label and the size. The same goes for a fractional size, a repeated key and text after the
  // closing brace. Missing serial, date and rejected list are fine. The last case is the
  // positional form, with the fields in the order serial, label, size, date, rejected.
  const Case cases[] = {
      {nullptr, {}},
      {"{}", {}},
      {R"({"label":"X","sizeGb":1})", {std::nullopt, "X", 1, std::nullopt, {}}},
      {R"({"serial":"0A0B0C0D","label":"Copia","sizeGb":931,"registeredAt":"2024-05-01","rejected":["1"]})",
       {"0A0B0C0D", "Copia", 931, "2024-05-01", {"1"}}},
      {R"({"serial":null,"label":"Copia","sizeGb":931,"rejected":[1]})", {}},
      {R"({"label":"X","sizeGb":1.5})", {}},
      {R"({"label":"X","label":"Y","sizeGb":1})", {}},
      {R"({"label":"X","sizeGb":1} x)", {}},
      {R"([null,"X",2,null,[]])", {std::nullopt, "X", 2, std::nullopt, {}}},
  };
  for (const Case& c : cases) {
    // Without this the case with no row would depend on its place in the table, since it would
    // read the record of the case before it.
    test::exec(db_, "DELETE FROM ajustes WHERE clave = 'disco_copia'");
    if (c.stored) {
      ASSERT_TRUE(settings::set_setting(db_, "disco_copia", c.stored));
    }
    EXPECT_EQ(disk_backup::load_backup_disk(db_), c.record) << (c.stored ? c.stored : "no row");
  }
}

TEST_F(LocationsTest, TheScanPutsTheDisksFoldersMediaAndCloudTogether) {
  add_drive('E', platform::DriveType::Removable);
  add_drive('N', platform::DriveType::Remote);
  // The letters and the disks meet through the model here, as these answers carry no disk numbers.
  // The disk's name has spaces around it and its media is in lower case, and C: must still come
  // out as "SSD".
  answer_probes(R"([{"letter":"C:","model":"Samsung SSD 970"},{"letter":"D:","model":"WDC WD10"},)"
                R"({"letter":"E:","model":"Kingston"}])",
                R"({"disks":[{"name":" Samsung SSD 970 ","media":"ssd","health":"Healthy","operational":"OK"},)"
                R"({"name":"WDC WD10","media":"Unspecified","health":"Healthy","operational":"OK"}],"diskEvents":0})");
  set_user_folder("Desktop", "C:\\Users\\ana\\OneDrive\\Escritorio");
  set_user_folder("My Pictures", "D:\\Fotos");
  // The trailing backslash is deliberate: the path has to be brought to one form before it can be
  // recognised as the library's own Vídeos.
  set_user_folder("My Video", "D:\\Biblioteca\\Vídeos\\");
  pc_.write("D:\\Fotos\\2019\\a.jpg", "1234");
  pc_.mkdirs("D:\\Biblioteca\\Vídeos");
  pc_.write("D:\\Biblioteca\\Imágenes\\b.jpg", "12");
  pc_.mkdirs("C:\\Users\\usuario\\iCloudDrive");
  pc_.mkdirs("C:\\Users\\usuario\\OneDrive");
  os().env().set_variable("OneDriveConsumer", "C:\\Users\\usuario\\OneDrive");
  ASSERT_TRUE(settings::set_setting(db_, "disco_copia", R"({"serial":"0A0B0C0D","label":"Copia","sizeGb":931})"));

  const RecognitionScan got = scan();
  ASSERT_EQ(got.disks.size(), 2u);
  EXPECT_EQ(got.disks[0].letter, "C:");
  EXPECT_TRUE(got.disks[0].is_system);
  EXPECT_EQ(got.disks[0].media, "SSD");
  // "Unspecified" is reported as an empty media, the same as for a disk whose probe gave nothing.
  EXPECT_EQ(got.disks[1], (ScanDisk{"D:", "Datos", false, "", 512ULL << 30, 400ULL << 30}));
  // The network drive N: appears neither here nor among the disks.
  EXPECT_EQ(got.external, (std::vector<std::string>{"E:"}));
  EXPECT_EQ(got.data_root, "D:\\Biblioteca");
  EXPECT_EQ(got.windows_folders,
            (std::vector<WindowsFolder>{{"Escritorio", "C:\\Users\\ana\\OneDrive\\Escritorio", true, true},
                                        {"Imágenes", "D:\\Fotos", false, false},
                                        {"Vídeos", "D:\\Biblioteca\\Vídeos", false, false}}));
  // Escritorio is listed as a folder above but has no media entry. Vídeos has one although it is
  // empty.
  ASSERT_EQ(got.media.size(), 3u);
  EXPECT_EQ(got.media[0], (MediaFolder{"Imágenes", "D:\\Fotos", 1, 0, 4, FolderLayout::years, false}));
  EXPECT_EQ(got.media[1], (MediaFolder{"Vídeos", "D:\\Biblioteca\\Vídeos", 0, 0, 0, FolderLayout::empty, false}));
  // The library's own Vídeos is the user's Vídeos already: "Tus vídeos" is not counted twice.
  EXPECT_EQ(got.media[2], (MediaFolder{"Tus fotos", "D:\\Biblioteca\\Imágenes", 1, 0, 2, FolderLayout::loose, false}));
  // The OneDrive path is the profile's own, not the one under ana that the Desktop value points
  // into. The last flag is false because there is no Drive File Stream folder, which the
  // missing-sources test creates to turn it on.
  EXPECT_EQ(got.cloud, (CloudFolders{true, "C:\\Users\\usuario\\OneDrive", false}));
  EXPECT_EQ(got.backup_disk, "Copia");
}

// Two disks of one model: each letter takes its own disk's media, matched by number (the PC's
// own disks answer the probes).
TEST_F(LocationsTest, LettersTakeTheirOwnDisksMediaByNumber) {
  platform::emulated::write_disk_state(pc_.dir(), nlohmann::json::parse(R"({"disks": [
      {"number": 0, "name": "WDC WD10", "media": "HDD", "letters": ["C:"]},
      {"number": 1, "name": "WDC WD10", "media": "SSD", "letters": ["D:"]}]})"));
  pc_.edit([](platform::emulated::PcConfig& config) { config.tools.clear(); });
  const RecognitionScan got = scan();
  ASSERT_EQ(got.disks.size(), 2u);
  // Both disks have the same name, so matching by name could not give the two letters different
  // media.
  EXPECT_EQ(got.disks[0].media, "HDD");
  EXPECT_EQ(got.disks[1].media, "SSD");
}

// The disks are still listed without their media, since the letters do not depend on the probes.
TEST_F(LocationsTest, MissingSourcesLeaveTheirPartsOut) {
  pc_.mkdirs("C:\\Program Files\\Google\\Drive File Stream");
  // The record has a label but no serial, and the scan then names no backup disk; with a serial,
  // the previous scan test gets the label.
  ASSERT_TRUE(settings::set_setting(db_, "disco_copia", R"({"serial":null,"label":"Vieja","sizeGb":1})"));
  const RecognitionScan got = scan();
  ASSERT_EQ(got.disks.size(), 2u);
  EXPECT_EQ(got.disks[0].media, "");
  EXPECT_TRUE(got.windows_folders.empty());
  EXPECT_TRUE(got.media.empty());
  EXPECT_EQ(got.cloud, (CloudFolders{false, std::nullopt, true}));
  EXPECT_EQ(got.backup_disk, std::nullopt);
}

}  // namespace
}  // namespace quib::organizer
