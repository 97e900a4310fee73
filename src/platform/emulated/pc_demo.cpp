// The demo home PC: a believable Spanish family computer (demo_data.cpp says what it holds,
// demo_formats.cpp builds its files) written through the emulated platform itself, so that its
// files carry the attributes and times the engines read. Its times are wall-clock times of the
// PC, placed in the PC's own time zone.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/emulated/demo_data.h"
#include "platform/emulated/demo_formats.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_seed.h"

namespace quib::platform::emulated {
namespace {

using demo::Content;
using demo::LocalTime;

// Fills an emulated PC with the demo's files and registry entries. create_demo_pc lays out the PC
// folder and opens a platform on it; write_demo_contents finds the profile folder, switches the
// rights check off for the duration and runs a DemoWriter. The writer turns the demo tables into
// bytes, writes them through the platform's FileSystem and Registry, and then sets the file times,
// converting wall-clock times to UTC with the PC's clock. Names and bytes are derived from the
// tables alone and the clock's offsets, so a later step can rebuild or find what an earlier one
// wrote. The first failure ends the run and leaves what is already written.
constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The wall-clock time read as if it were UTC.
std::chrono::sys_seconds naive(const LocalTime& t) {
  using namespace std::chrono;
  // The result is no true instant; it serves to add and subtract offsets. 12:00 on the PC becomes
  // 12:00 UTC, whatever its zone.
  auto date =
      year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)};
  return sys_seconds{sys_days{date}} + hours{t.hour} + minutes{t.minute} + seconds{t.second};
}

// Writes the demo through the platform's file system and registry.
class DemoWriter {
 public:
  // Keeps references to the platform's services, so the platform must outlive the writer.
  DemoWriter(Platform& pc, std::string profile, std::string sid)
      : fs_(pc.files()),
        registry_(pc.registry()),
        clock_(pc.clock()),
        profile_(std::move(profile)),
        sid_(std::move(sid)) {}

  // The order counts: copies() copies files that lie on the PC, so it has to come after the steps
  // that write its sources. Each TRY returns at the first error, and the steps after it do not
  // run.
  OsResult<void> write_all() {
    TRY(photos());
    TRY(videos());
    TRY(screenshots());
    TRY(files(demo::documents()));
    TRY(files(demo::downloads()));
    TRY(archives());
    TRY(copies());
    TRY(programs());
    TRY(files(demo::temporary_files()));
    TRY(recycle_bin());
    TRY(shell_folders());
    TRY(profile_list());
    TRY(write_windows_folder_types(registry_));
    return write_user_shell_folders(registry_);
  }

 private:
  // The UTC instant of a wall-clock time in the PC's time zone. The offset at the wall time read
  // as UTC is at most a few hours off the right instant; the offset in force at that first guess
  // is the one of the wall time, outside the hour that a change of offset skips or repeats.
  std::chrono::sys_seconds to_utc(const LocalTime& t) {
    // The second lookup matters near a change of offset. In Madrid on 31 March 2024 the clocks
    // move at 01:00 UTC. Wall time 01:30 read as UTC falls after that, giving +2 h and a guess of
    // 23:30 the day before; the offset there is +1 h, so the answer is 00:30 UTC, which is right.
    auto wall = naive(t);
    auto guess = wall - clock_.utc_offset(wall);
    return wall - clock_.utc_offset(guess);
  }

  // Positive east of Greenwich: 12:00 in Madrid in winter is 11:00 UTC, which gives one hour.
  std::chrono::seconds offset_at(const LocalTime& t) { return naive(t) - to_utc(t); }

  FileTime file_time(const LocalTime& t) {
    return std::chrono::time_point_cast<FileDuration>(to_utc(t));
  }

  std::string at(std::string_view path) const {
    // A colon in second place marks a full Windows path, such as one on D:, which is kept as it
    // is. Anything else is taken as relative to the profile: "Pictures\a.jpg" becomes the profile
    // folder followed by "\Pictures\a.jpg".
    if (path.size() >= 2 && path[1] == ':') return std::string(path);
    return profile_ + "\\" + std::string(path);
  }

  // A path ending in '\' names a folder, where the file takes the phone's name for its time.
  static std::string named(std::string_view path, const LocalTime& t, std::string_view prefix,
                           std::string_view ext) {
    std::string full(path);
    // The path must not be empty, or back() has nothing to read. The name depends on the time and
    // the two affixes alone, so asking again for the same item gives the same path.
    if (full.back() == '\\') full += demo::phone_name(t, prefix, ext);
    return full;
  }

  OsResult<void> mkdirs(std::string_view folder) {
    // The search starts behind "C:\", so for "C:\Users\ana\Pictures" the prefixes are "C:\Users",
    // "C:\Users\ana" and, when no backslash is left and pos is npos, the whole path. Parents thus
    // come before their children.
    for (std::size_t pos = folder.find('\\', 3);; pos = folder.find('\\', pos + 1)) {
      std::string prefix(folder.substr(0, pos));
      // The size test skips a bare drive such as "C:", which is what parent_of passes for a file
      // in the root. Remembered folders spare a call to the file system for each further file in
      // them.
      if (prefix.size() > 3 && !created_.contains(prefix)) {
        auto made = fs_.create_directory(prefix);
        // A folder that was on the PC before this run is as good as a new one; other errors end
        // the run.
        if (!made && made.error().code != win::kAlreadyExists) return fail(made.error());
        created_.insert(prefix);
      }
      if (pos == std::string_view::npos) return {};
    }
  }

  OsResult<void> parent_of(std::string_view path) {
    return mkdirs(path.substr(0, path.rfind('\\')));
  }

  // Writes a file whose times are all `when`.
  OsResult<void> file(std::string_view path, std::string_view data, const LocalTime& when) {
    std::string full = at(path);
    TRY(parent_of(full));
    TRY(write_file(fs_, full, data));
    // The times go on after the content, since writing the file would change its last-write time
    // again.
    FileTime t = file_time(when);
    TRY(fs_.set_times(full, t, t, t));
    return {};
  }

  // photos(), archives() and copies() all take the path from here, which keeps their names in
  // agreement.
  static std::string photo_path(const demo::Photo& p) {
    return named(p.path, p.taken, "IMG", ".jpg");
  }

  // Photo i's bytes: its palette pair, shifted per round so that no two photos match.
  std::string photo_bytes(std::size_t i) {
    // Depends on the index, the tables and the clock's offset alone. archives() relies on this: it
    // calls again with the same index and gets the bytes of the photo in the folder without
    // reading it.
    const demo::Photo& p = demo::photos()[i];
    auto palette = demo::photo_palette();
    auto [sky, ground] = palette[i % palette.size()];
    // If the palette had 10 pairs, photo 23 would take pair 3 in round 2, with a shift of 18: 18
    // more red and 18 less blue in the sky, held within 0 to 255 below.
    int shift = static_cast<int>(i / palette.size()) * 9;
    demo::Rgb top{std::min(sky.r + shift, 255), sky.g, std::max(sky.b - shift, 0)};
    return demo::make_jpeg(p.camera, p.taken, offset_at(p.taken), top, ground);
  }

  OsResult<void> photos() {
    auto all = demo::photos();
    for (std::size_t i = 0; i < all.size(); ++i) {
      TRY(file(photo_path(all[i]), photo_bytes(i), all[i].taken));
    }
    return {};
  }

  OsResult<void> videos() {
    for (const demo::Video& v : demo::videos()) {
      TRY(file(named(v.path, v.taken, "VID", ".mp4"),
               demo::make_video(v.brand, v.taken, to_utc(v.taken), v.duration_ms, v.payload),
               v.taken));
    }
    return {};
  }

  OsResult<void> screenshots() {
    auto all = demo::screenshots();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const LocalTime& t = all[i].taken;
      // A shot taken on 5 March 2024 at 9:07:02 is named "Captura de pantalla 2024-03-05
      // 090702.png". The name is exact to the second, so two shots in the table need different
      // seconds.
      std::string name = fmt::format(
          "Pictures\\Screenshots\\Captura de pantalla {:04}-{:02}-{:02} {:02}{:02}{:02}.png",
          t.year, t.month, t.day, t.hour, t.minute, t.second);
      TRY(file(name, demo::make_screenshot(static_cast<int>(i), all[i].background, all[i].window),
               t));
    }
    return {};
  }

  // The formats with a date of their own are built with f.made, while files() stamps the file with
  // f.written, so the date inside a document and the one on disk can differ.
  static std::string content_of(const demo::DemoFile& f) {
    switch (f.content) {
      case Content::Word:
        return demo::make_office(demo::Office::Word, f.text, f.made);
      case Content::Excel:
        return demo::make_office(demo::Office::Excel, f.text, f.made);
      case Content::PowerPoint:
        return demo::make_office(demo::Office::PowerPoint, f.text, f.made);
      case Content::Pdf:
        return demo::make_pdf(f.text, f.made);
      case Content::Text:
        return f.text;
      case Content::Executable:
        return demo::make_pe(f.text, f.size, false);
      case Content::Filler:
        return demo::filler(f.text, f.size);
    }
    // Reached only by a value that is none of the enumerators; the cases above all return.
    return {};
  }

  OsResult<void> files(std::span<const demo::DemoFile> list) {
    for (const demo::DemoFile& f : list) TRY(file(f.path, content_of(f), f.written));
    return {};
  }

  OsResult<void> archives() {
    for (const demo::Archive& a : demo::archives()) {
      std::vector<std::pair<std::string, std::string>> entries;
      for (std::size_t i : a.photos) {
        std::string path = photo_path(demo::photos()[i]);
        // Entries carry the bare file name, cut after the last backslash, so the archive has no
        // folders inside.
        entries.emplace_back(path.substr(path.rfind('\\') + 1), photo_bytes(i));
      }
      TRY(file(a.path, demo::make_zip(entries, a.when), a.when));
    }
    return {};
  }

  // Exact copies (data and last-write time) made at their own time.
  OsResult<void> copies() {
    for (const demo::Copy& c : demo::copies()) {
      // An index of zero or more picks a photo from the table; a negative one means that c.from
      // gives the source path.
      std::string from = c.photo >= 0
                             ? photo_path(demo::photos()[static_cast<std::size_t>(c.photo)])
                             : std::string(c.from);
      std::string target = at(c.to);
      TRY(parent_of(target));
      TRY(fs_.copy_file(at(from), target));
      FileTime t = file_time(c.when);
      // The first two times become the moment of copying, and the empty third leaves the
      // last-write time that came with the copy. A photo from 2021 copied in 2023 so looks created
      // after it was last written, as copies do on Windows.
      TRY(fs_.set_times(target, t, t, std::nullopt));
    }
    return {};
  }

  OsResult<void> programs() {
    for (const demo::Program& p : demo::programs()) {
      std::string location = at(p.location);
      // Reads a number out of the date text, which must be eight digits: "20230415" gives 2023, 4
      // and 15. The same text goes unchanged into InstallDate below.
      auto digits = [&](int from, int count) {
        int n = 0;
        for (int i = from; i < from + count; ++i) n = n * 10 + (p.install_date[i] - '0');
        return n;
      };
      LocalTime installed{digits(0, 4), digits(4, 2), digits(6, 2), 12, 0, 0};
      std::string exe = location + "\\" + p.exe;
      TRY(file(exe, demo::make_pe(p.exe, 8 * 1024, false), installed));
      TRY(file(location + "\\" + p.dll, demo::make_pe(p.dll, 16 * 1024, true), installed));
      std::string uninstall;
      // Without an uninstaller of its own, a program gets no extra file. One installed for the
      // user alone calls its main program with "/uninstall"; for the others Windows Installer is
      // called with the key, which brings its own braces: "{…}" gives "MsiExec.exe /X{…}".
      if (std::string_view(p.uninstaller).empty()) {
        uninstall = p.hive == Hive::CurrentUser ? exe + " /uninstall"
                                                : fmt::format("MsiExec.exe /X{}", p.key);
      } else {
        std::string path = location + "\\" + p.uninstaller;
        TRY(file(path, demo::make_pe(p.uninstaller, 4 * 1024, false), installed));
        // Quoted because the path may hold spaces, which would otherwise leave open where the
        // program ends and its arguments begin.
        uninstall = "\"" + path + "\"";
      }
      std::string key = fmt::format("{}\\{}", kUninstallKey, p.key);
      // Fixes hive, key and view for the whole entry; a value written with another view could land
      // apart from the rest.
      auto set = [&](std::string_view name, RegValue value) {
        return registry_.set_value(p.hive, key, name, value, p.view);
      };
      TRY(set("DisplayName", RegValue::sz(p.name)));
      TRY(set("DisplayVersion", RegValue::sz(p.version)));
      TRY(set("Publisher", RegValue::sz(p.publisher)));
      TRY(set("InstallLocation", RegValue::sz(location)));
      TRY(set("UninstallString", RegValue::sz(uninstall)));
      // The number after the comma picks the icon within the executable, here the first.
      TRY(set("DisplayIcon", RegValue::sz(exe + ",0")));
      TRY(set("EstimatedSize", RegValue::dword(p.size_kb)));
      TRY(set("InstallDate", RegValue::sz(p.install_date)));
      // A key in braces is the product code of a Windows Installer package. Such entries are
      // marked with WindowsInstaller and get a command that opens the package's maintenance.
      if (std::string_view(p.key).starts_with("{")) {
        TRY(set("WindowsInstaller", RegValue::dword(1)));
        TRY(set("ModifyPath", RegValue::sz(fmt::format("MsiExec.exe /I{}", p.key))));
      }
    }
    // Components exist as registry entries alone; no file is written for them. SystemComponent set
    // to 1 makes Windows leave them out of its list of installed programs.
    for (const demo::Component& c : demo::components()) {
      std::string key = fmt::format("{}\\{}", kUninstallKey, c.key);
      auto set = [&](std::string_view name, RegValue value) {
        return registry_.set_value(Hive::LocalMachine, key, name, value);
      };
      TRY(set("DisplayName", RegValue::sz(c.name)));
      TRY(set("DisplayVersion", RegValue::sz(c.version)));
      TRY(set("Publisher", RegValue::sz(c.publisher)));
      TRY(set("EstimatedSize", RegValue::dword(c.size_kb)));
      TRY(set("SystemComponent", RegValue::dword(1)));
    }
    return files(demo::program_leftovers());
  }

  OsResult<void> recycle_bin() {
    // The bin has one folder per user, named by the SID, so this must be the SID from the PC's own
    // config.
    std::string bin = "C:\\$Recycle.Bin\\" + sid_;
    const LocalTime deleted = demo::recycled_at();
    for (const demo::Recycled& r : demo::recycled()) {
      std::string item = r.camera != nullptr
                             ? demo::make_jpeg(r.camera, r.made, offset_at(r.made), r.top, r.bottom)
                             : demo::make_office(demo::Office::Word, r.text, r.made);
      std::string original = at(named(r.original, r.made, "IMG", r.ext));
      TRY(file(bin + "\\$R" + r.code + r.ext, item, r.made));
      TRY(file(bin + "\\$I" + r.code + r.ext,
               demo::recycle_record(original, item.size(), file_time(deleted)), deleted));
    }
    // Done after the loop because the folder comes into being there, as a parent of the first
    // item.
    TRY(fs_.set_attributes("C:\\$Recycle.Bin", attr::kHidden | attr::kSystem));
    return {};
  }

  // The desktop.ini files that give the profile folders their Spanish names (hidden, system).
  OsResult<void> shell_folders() {
    for (const demo::ShellFolder& f : demo::shell_folders()) {
      std::string path = at(std::string(f.folder) + "\\desktop.ini");
      TRY(file(path, demo::desktop_ini(f.resource), demo::shell_folders_written()));
      TRY(fs_.set_attributes(path, attr::kHidden | attr::kSystem | attr::kArchive));
    }
    return {};
  }

  // Windows's own record of the user's profile folder, which only an administrator can change.
  OsResult<void> profile_list() {
    // Built by hand because the value is an ExpandSz, the type Windows uses for this record, and
    // not the plain string that RegValue::sz stands for.
    RegValue path;
    path.type = RegType::ExpandSz;
    path.text = profile_;
    return registry_.set_value(Hive::LocalMachine,
                               "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid_,
                               "ProfileImagePath", path);
  }

  FileSystem& fs_;
  Registry& registry_;
  Clock& clock_;
  std::string profile_;
  std::string sid_;
  // Folders known to exist, as full paths. They are compared exactly, so another spelling of the
  // same folder costs one more call, which answers that it already exists.
  std::set<std::string> created_;
};

}  // namespace

// Adds a data disk and an unplugged backup disk to the minimal PC. create_demo_pc calls this twice
// and relies on getting the same description both times.
PcConfig demo_pc_config() {
  PcConfig config = minimal_pc_config();
  DriveConfig data;
  data.letter = 'D';
  data.type = DriveType::Fixed;
  data.label = "Datos";
  data.file_system = "NTFS";
  data.serial = 0x6A3F1C2E;
  data.total_bytes = 1'000'204'886'016;  // a "1 TB" disk
  // 600 GiB, or 644245094400 bytes. The ULL suffix is needed, as the shift would overflow an int.
  data.free_bytes = 600ULL << 30;
  config.drives.push_back(data);
  DriveConfig backup;
  backup.letter = 'E';
  backup.type = DriveType::Removable;
  backup.label = "COPIA";
  backup.file_system = "exFAT";
  backup.serial = 0x3C8E51A7;
  backup.total_bytes = 500'107'862'016;  // a "500 GB" disk
  // Leaves 161783808 bytes of the total in use.
  backup.free_bytes = 499'946'078'208;
  // While this is false, resolving a path on E: fails with 21, so the demo itself can put nothing
  // there.
  backup.present = false;  // plugged in later with quib-pc
  config.drives.push_back(backup);
  return config;
}

OsResult<void> write_user_shell_folders(Registry& registry) {
  // The value names are those Windows has kept for these folders, not the folder names: "Personal"
  // is Documents, and Downloads goes by its folder GUID.
  static constexpr std::pair<std::string_view, std::string_view> kFolders[] = {
      {"Desktop", "Desktop"},
      {"Personal", "Documents"},
      {"{374DE290-123F-4565-9164-39C4925E467B}", "Downloads"},
      {"My Music", "Music"},
      {"My Pictures", "Pictures"},
      {"My Video", "Videos"},
  };
  for (const auto& [name, folder] : kFolders) {
    RegValue value;
    // Stored unexpanded: "My Video" holds "%USERPROFILE%\Videos", and the type tells readers to
    // put the user's own profile folder in place of the variable.
    value.type = RegType::ExpandSz;
    value.text = fmt::format("%USERPROFILE%\\{}", folder);
    TRY(registry.set_value(
        Hive::CurrentUser,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", name,
        value));
  }
  return {};
}

// Gives the picture and video folder types a name and a default view that sorts by item name. The
// keys lie under LocalMachine and so count for all users of the PC.
OsResult<void> write_windows_folder_types(Registry& registry) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"{B3690E58-E961-423B-B687-386EBFD83239}", "Pictures"},
      {"{5FA96407-7E77-483C-AC93-691D05850DE8}", "Videos"},
  };
  for (const auto& [id, name] : kTypes) {
    const std::string key =
        fmt::format("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FolderTypes\\{}", id);
    TRY(registry.set_value(Hive::LocalMachine, key, "CanonicalName", RegValue::sz(std::string(name))));
    const std::string view = key + "\\TopViews\\{00000000-0000-0000-0000-000000000000}";
    TRY(registry.set_value(Hive::LocalMachine, view, "SortByList",
                           RegValue::sz("prop:System.ItemNameDisplay")));
    TRY(registry.set_value(Hive::LocalMachine, view, "GroupBy", RegValue::sz("")));
  }
  return {};
}

OsResult<void> write_demo_contents(EmulatedPlatform& pc) {
  PcConfig config = pc.config();
  std::string profile = "C:\\Users\\" + config.user_name;
  // The configured profile folder wins; the path built from the user's name is used only when
  // knownFolders has no "Profile".
  if (auto it = config.known_folders.find("Profile"); it != config.known_folders.end()) {
    profile = it->second;
  }
  DemoWriter writer(pc, profile, config.user_sid);
  // The demo's files stand for what Windows and the installers put there: they are written as
  // whoever set the PC up, not with the user's rights.
  const bool checked = pc.rights_checked();
  pc.set_rights_checked(false);
  // The outcome is kept in a variable and not passed to TRY, which would return at once on an
  // error and leave the rights check switched off.
  auto written = writer.write_all();
  pc.set_rights_checked(checked);
  return written;
}

OsResult<void> create_demo_pc(const std::filesystem::path& pc_dir) {
  TRY(create_pc(pc_dir, demo_pc_config()));
  TRY(install_program_executable(pc_dir, demo_pc_config()));
  // The PC folder has to be complete before it is opened. The platform then lives until this
  // function returns, which covers the references that DemoWriter holds.
  auto platform = TRY(EmulatedPlatform::open(pc_dir));
  return write_demo_contents(*platform);
}

}  // namespace quib::platform::emulated
