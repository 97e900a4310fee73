// Building the organize plan.
#include "core/organizer/organize_plan.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <set>

#include "base/text.h"
#include "base/win_path.h"
#include "core/organizer/file_walk.h"
#include "core/organizer/folder_templates.h"
#include "core/organizer/input_folder_limits.h"
#include "platform/platform.h"

namespace quib::organizer {
namespace {

using platform::FileDuration;
using platform::FileTime;

// Folders of the kind folders the plan never looks into (screenshots, recordings, undated files,
// films, and the recording folders other languages' phones make).
constexpr std::array<std::string_view, 11> kLeftAloneFolders = {
    "sin fecha",
    "películas",
    "capturas de pantalla",
    "grabaciones de pantalla",
    "screen recordings",
    "gravações de tela",
    "gravações de ecrã",
    "enregistrements d'écran",
    "enregistrements d\u2019écran",
    "registrazioni dello schermo",
    "bildschirmaufnahmen",
};

// One tick is 100 ns, so a second has 10,000,000 ticks and 1,200,000,000 / 10,000,000 = 120 s.
constexpr FileDuration kJustArrived{1'200'000'000};   // 120 s
constexpr FileDuration kStuckForADay{864'000'000'000};  // 86,400 s

// Compares the whole name, lower-cased, so the table's entries must be in lower case. Callers test
// the first folder below the kind folder, which shields everything under it.
bool is_left_alone_folder(std::string_view name) {
  const std::string lower = text::to_lower(name);
  return std::find(kLeftAloneFolders.begin(), kLeftAloneFolders.end(), lower) !=
         kLeftAloneFolders.end();
}

// "1998" and "2021" pass; "1850", "202" and "2021 verano" do not.
bool is_year_folder(std::string_view name) {
  return name.size() == 4 && (name.starts_with("19") || name.starts_with("20")) &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names of `path` below `folder` (which it lies in).
std::vector<std::string> relative_components(std::string_view folder, std::string_view path) {
  // Drops as many leading names as the folder has, without comparing them. For C:\L\P and
  // C:\L\P\2021\a.jpg the result is {2021, a.jpg}, so a size of 1 means a loose file and 2 a file
  // directly in a subfolder.
  auto all = winpath::split(path).components;
  const std::size_t skip = winpath::split(folder).components.size();
  if (all.size() <= skip) return {};
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
}

// Accepts the templates in the used list and the current ones of both kinds, so month folders made
// under another setting are still recognised.
bool fits_known_template(const FolderFormats& formats, std::string_view name) {
  for (const std::string& t : formats.used_templates) {
    if (folder_name_matches_template(t, name)) return true;
  }
  return folder_name_matches_template(formats.photo_template, name) ||
         folder_name_matches_template(formats.video_template, name);
}

// Anything but video is handled as photo, here and in the two functions below. The reference
// points into the configuration, which must outlive it.
const std::string& kind_template(const OrganizerConfig& config, MediaKind kind) {
  return kind == MediaKind::video ? config.formats.video_template : config.formats.photo_template;
}

Sorting kind_sorting(const OrganizerConfig& config, MediaKind kind) {
  return kind == MediaKind::video ? config.video_sorting : config.photo_sorting;
}

std::string kind_folder(const OrganizerConfig& config, MediaKind kind) {
  return kind == MediaKind::video ? video_folder(config.root) : photo_folder(config.root);
}

std::string year_text(LocalDate date) { return fmt::format("{}", static_cast<int>(date.year())); }

// A failed stat counts as 0 bytes instead of stopping the plan.
std::uint64_t size_or_zero(std::string_view path) {
  auto stat = os().files().stat(path, platform::Follow::Links);
  return stat ? stat->size : 0;
}

// Taken once per plan, so the ages of the files are measured from the same moment.
FileTime plan_start() {
  return std::chrono::time_point_cast<FileDuration>(os().clock().now());
}

// Whether a year-folder file at depth two or three is a candidate for re-sorting.
enum class YearRule { LeaveAlone, Consider };
// The parts are year, optional month folder and file name. With month sorting 2021\a.jpg is
// considered; with year sorting it stays, while a file in a recognised month folder is considered,
// to move up into its year. Files deeper than that are left alone.
YearRule year_folder_rule(const OrganizerConfig& config, MediaKind kind,
                          const std::vector<std::string>& parts) {
  const Sorting sorting = kind_sorting(config, kind);
  if (parts.size() == 3) {
    const std::string& month = parts[1];
    // A folder inside a year whose name fits no template, such as one the user named, keeps its
    // files.
    if (!fits_known_template(config.formats, month)) return YearRule::LeaveAlone;
    // The folder already has the current form. One that fits another known template goes on, so
    // its files can move to a folder named the current way.
    if (sorting == Sorting::yearMonth &&
        folder_name_matches_template(kind_template(config, kind), month)) {
      return YearRule::LeaveAlone;
    }
    return YearRule::Consider;
  }
  if (parts.size() == 2) return sorting == Sorting::yearMonth ? YearRule::Consider : YearRule::LeaveAlone;
  return YearRule::LeaveAlone;
}

// The action is worked out only once the file could be opened. This matters because
// plan_media_file changes the twin index: a waiting file is neither remembered nor declared a
// repeat.
PlanItem ready_or_wait(std::string_view path, std::uint64_t bytes, FileTime start,
                       std::vector<std::string>& problems, bool from_input,
                       const std::function<OrganizeAction()>& action) {
  PlanItem item{std::string(path), bytes, {}, from_input};
  if (auto reason = check_file_ready(path, start, problems)) {
    item.action.kind = ActionKind::wait;
    item.action.reason = *reason;
  } else {
    item.action = action();
  }
  return item;
}

// Two routes: files of this kind in year folders are re-sorted by date without a twin lookup, and
// the rest go through plan_media_file as arrivals do.
void plan_library_kind(const OrganizerConfig& config, MediaKind kind, TwinIndex& twins,
                       FileTime start, BuiltPlan& plan) {
  const std::string folder = kind_folder(config, kind);
  for (const std::string& path : walk_media_files(folder)) {
    const auto parts = relative_components(folder, path);
    if (parts.empty()) continue;
    const MediaKind by_name = media_kind_from_extension(path);
    // Loose files skip this block. So do files in subfolders that are neither left alone nor a
    // year: they are taken out and filed by date.
    if (parts.size() > 1) {
      if (is_left_alone_folder(parts[0])) continue;
      // A video in a photo year folder fails the kind test and falls through, which sends it to
      // the video folders.
      if (is_year_folder(parts[0]) && by_name == kind) {
        if (year_folder_rule(config, kind, parts) == YearRule::LeaveAlone) continue;
        const MediaDate dated = media_capture_date(path);
        // Without a date the file keeps its year folder instead of going to the undated one.
        if (!dated.date) continue;
        // The year comes from the file's date, not from the folder it is in: a file in 2020 dated
        // 2021 goes to 2021.
        std::string dest = winpath::join(folder, year_text(*dated.date));
        if (kind_sorting(config, kind) == Sorting::yearMonth) {
          dest = winpath::join(dest, render_folder_name(kind_template(config, kind), *dated.date, path));
        }
        auto parent = winpath::parent(path);
        // The file is already where it belongs, perhaps under another letter case; an item would
        // move it onto its own folder.
        if (parent && winpath::lowercase_components(*parent) == winpath::lowercase_components(dest)) {
          continue;
        }
        plan.items.push_back(ready_or_wait(path, size_or_zero(path), start, plan.problems, false, [&] {
          OrganizeAction action;
          action.kind = ActionKind::toYear;
          action.dest_dir = dest;
          action.year = year_text(*dated.date);
          action.source = dated.source;
          action.video = kind == MediaKind::video;
          return action;
        }));
        continue;
      }
    }
    // Loose files and files of the other kind: filed like arrivals; no signature is read here.
    if (by_name == MediaKind::other) continue;
    const std::uint64_t bytes = size_or_zero(path);
    plan.items.push_back(ready_or_wait(path, bytes, start, plan.problems, false,
                                       [&] { return plan_media_file(config, twins, path, bytes); }));
  }
}

// The order of the tests matters: too new, edit settings, unknown, in use, recording, screenshot,
// and last the ordinary filing. Gives nothing when the file has vanished since the walk.
std::optional<PlanItem> plan_input_file(const OrganizerConfig& config, TwinIndex& twins,
                                        const std::string& path, FileTime start,
                                        std::vector<std::string>& problems) {
  auto stat = os().files().stat(path, platform::Follow::Links);
  if (!stat) return std::nullopt;
  PlanItem item{path, stat->size, {}, true};
  // The age counts from the last write, or the creation when the last write lies ahead.
  std::optional<FileTime> written;
  // With a start of 12:00, a last write of 12:05 and a creation of 11:59, the age is 60 s and the
  // file waits. When both times lie ahead there is no age and the file goes on, so a wrong clock
  // cannot hold it back.
  if (stat->modified <= start) {
    written = stat->modified;
  } else if (stat->created <= start) {
    written = stat->created;
  }
  // The limit is strict: a file exactly 120 s old is planned.
  if (written && start - *written < kJustArrived) {
    item.action.kind = ActionKind::wait;
    item.action.reason = std::string(kWaitJustArrived);
    return item;
  }
  auto wait_if_busy = [&]() {
    if (auto reason = check_file_ready(path, start, problems)) {
      item.action.kind = ActionKind::wait;
      item.action.reason = *reason;
      return true;
    }
    return false;
  };
  auto extension = winpath::extension(path);
  if (extension && text::to_lower(*extension) == "aae") {
    if (!wait_if_busy()) item.action.kind = ActionKind::editSettings;
    return item;
  }
  // The signature is read just when the extension says nothing. This comes before the in-use test,
  // so a foreign file that is open elsewhere is unknown, not waiting, and raises no problem.
  if (media_kind_from_extension(path) == MediaKind::other &&
      sniff_media_signature(path) == MediaKind::other) {
    item.action.kind = ActionKind::unknown;
    return item;
  }
  // Must come before the screenshot test and the twin lookup, which need to read the file.
  if (wait_if_busy()) return item;
  // When this is off, recordings and screenshots are filed by date like other media. When on, they
  // return before plan_media_file, so they are not compared with the twin index or added to it.
  if (config.screenshots_apart) {
    if (is_screen_recording_name(path)) {
      item.action.kind = ActionKind::screenRecording;
      item.action.dest_dir = winpath::join(video_folder(config.root), kRecordingsFolderName);
      return item;
    }
    // A read error counts as "not a screenshot", and the file is filed as ordinary media.
    auto shot = is_phone_screenshot(path);
    if (shot && *shot) {
      item.action.kind = ActionKind::screenshot;
      item.action.dest_dir = winpath::join(photo_folder(config.root), kScreenshotsFolderName);
      return item;
    }
  }
  item.action = plan_media_file(config, twins, path, stat->size);
  return item;
}

}  // namespace

std::string photo_folder(std::string_view root) { return winpath::join(root, kPhotoFolderName); }
std::string video_folder(std::string_view root) { return winpath::join(root, kVideoFolderName); }

// summarize_plan uses these names as group keys, so each kind needs a name of its own.
std::string_view action_kind_name(ActionKind kind) {
  switch (kind) {
    case ActionKind::toYear: return "toYear";
    case ActionKind::screenshot: return "screenshot";
    case ActionKind::screenRecording: return "screenRecording";
    case ActionKind::duplicate: return "duplicate";
    case ActionKind::editSettings: return "editSettings";
    case ActionKind::wait: return "wait";
    case ActionKind::unknown: return "unknown";
  }
  return "unknown";
}

// Returns everything but desktop.ini, whatever its kind; callers sort the kinds out. The name
// order also settles which of two equal arrivals is planned first and so kept as the original.
std::vector<std::string> walk_media_files(std::string_view folder,
                                          const std::function<bool(const std::string&)>& enter) {
  std::vector<std::string> files;
  walk_files(folder, EntryOrder::ByName, enter,
             [&](const std::string& path, const platform::DirEntry& entry) {
               if (!text::equal_ignoring_case(entry.name, "desktop.ini")) files.push_back(path);
             });
  return files;
}

// Asks for the file with no sharing, which fails while another program has it open. Any other open
// failure also gives the waiting reason.
std::optional<std::string> check_file_ready(std::string_view path, platform::FileTime start,
                                            std::vector<std::string>& problems) {
  platform::OpenOptions exclusive;
  exclusive.share = platform::Share::None;
  if (os().files().open(path, exclusive)) return std::nullopt;
  auto stat = os().files().stat(path, platform::Follow::Links);
  // A file last written two days ago that cannot be opened is reported as a problem and still
  // waits; one written an hour ago just waits.
  if (stat && start - stat->modified > kStuckForADay) {
    problems.push_back(fmt::format(fmt::runtime(kProblemCannotOpen), path));
  }
  return std::string(kWaitInUse);
}

OrganizeAction plan_media_file(const OrganizerConfig& config, TwinIndex& twins,
                               std::string_view path, std::uint64_t size) {
  OrganizeAction action;
  auto twin = find_twin(twins, path, size);
  // A failed comparison counts as no twin, so an error cannot send a file to the trash.
  if (twin && *twin) {
    // A file bound for the trash must not serve as another's original. With equal files a and b
    // both indexed, a becomes a repeat of b; were a not forgotten, b would then become a repeat of
    // a and both would go.
    forget_path(twins, path, size);
    action.kind = ActionKind::duplicate;
    action.of = **twin;
    return action;
  }
  // Lets later files match this one: if x and y arrive equal, x is filed and y becomes a repeat of
  // x, named by x's old path. The apply step translates that path.
  remember_path(twins, path, size);
  MediaKind kind = media_kind_of(path);
  if (kind == MediaKind::other) kind = MediaKind::photo;
  const std::string folder = kind_folder(config, kind);
  const Sorting sorting = kind_sorting(config, kind);
  const MediaDate dated = media_capture_date(path);
  const std::string year = dated.date ? year_text(*dated.date) : std::string(kUndatedFolderName);
  // With no sorting the file goes straight into the kind folder. A photo dated March 2021 goes to
  // 2021 under year sorting, and to a rendered month folder inside 2021 under month sorting.
  // Undated files get the undated folder in both, without a month level.
  std::string dest = folder;
  if (sorting == Sorting::year) {
    dest = winpath::join(folder, year);
  } else if (sorting == Sorting::yearMonth) {
    dest = dated.date ? winpath::join(winpath::join(folder, year),
                                      render_folder_name(kind_template(config, kind), *dated.date, path))
                      : winpath::join(folder, kUndatedFolderName);
  }
  action.kind = ActionKind::toYear;
  action.dest_dir = dest;
  action.year = year;
  action.source = dated.source;
  action.video = kind == MediaKind::video;
  return action;
}

// The twin index is built first and shared by the library and input passes, so an arrival can be
// matched with a library file or an earlier arrival.
BuiltPlan build_organize_plan(const OrganizerConfig& config) {
  BuiltPlan plan;
  const FileTime start = plan_start();
  const std::string photos = photo_folder(config.root);
  const std::string videos = video_folder(config.root);
  TwinIndex twins = build_twin_index(
      {photos, videos}, {winpath::join(photos, kScreenshotsFolderName),
                         winpath::join(videos, kRecordingsFolderName)});
  // Without sorting the library's own files stay put, but arrivals are still filed into the kind
  // folder.
  if (config.photo_sorting != Sorting::none) {
    plan_library_kind(config, MediaKind::photo, twins, start, plan);
  }
  if (config.video_sorting != Sorting::none) {
    plan_library_kind(config, MediaKind::video, twins, start, plan);
  }
  // A stored row may name a drive, the profile or a folder of the programs: such a folder is
  // reported and not walked, and no walk enters the trash, the programs' folders or the
  // library's own folders (which the library pass handles).
  const InputFolderLimits limits = input_folder_limits(config.root);
  auto enter = [&](const std::string& folder) { return may_walk_into(limits, folder); };
  // Shared by the input folders together and keyed by lower-cased names. Planning a file twice
  // would make its second item fail once the first had moved it.
  std::set<std::vector<std::string>> planned;
  for (const std::string& input : config.input_folders) {
    if (auto refused = input_folder_refusal(limits, input)) {
      plan.problems.push_back(refused->text());
      continue;
    }
    // Links are not followed here, so an input folder that is itself a link is reported instead of
    // walked.
    auto own = os().files().stat(input, platform::Follow::NoLinks);
    if (!own || !own->is_directory() || own->is_name_surrogate()) {
      plan.problems.push_back(fmt::format(fmt::runtime(kProblemMissingInput), input));
      continue;
    }
    for (const std::string& path : walk_media_files(input, enter)) {
      // A file seen through two overlapping input folders is planned once.
      if (!planned.insert(winpath::lowercase_components(path)).second) continue;
      if (auto item = plan_input_file(config, twins, path, start, plan.problems)) {
        plan.items.push_back(std::move(*item));
      }
    }
  }
  return plan;
}

OrganizePlan summarize_plan(const BuiltPlan& plan) {
  OrganizePlan shown;
  for (const PlanItem& item : plan.items) {
    // Recordings join the screenshot group here, while the items listed below keep their own kind.
    const ActionKind grouped =
        item.action.kind == ActionKind::screenRecording ? ActionKind::screenshot : item.action.kind;
    const std::string key(action_kind_name(grouped));
    auto group = std::find_if(shown.groups.begin(), shown.groups.end(),
                              [&](const PlanGroup& g) { return g.key == key; });
    if (group == shown.groups.end()) {
      shown.groups.push_back({key, 0, 0});
      // The push may have moved the vector's storage, so the iterator is taken anew.
      group = shown.groups.end() - 1;
    }
    group->count += 1;
    group->bytes += item.bytes;
  }
  // Just the list is cut to the limit. Groups and the total cover the whole plan, so the group
  // counts add up to total_items.
  const std::size_t shown_count = std::min(plan.items.size(), kShownPlanItems);
  shown.items.assign(plan.items.begin(), plan.items.begin() + static_cast<std::ptrdiff_t>(shown_count));
  shown.total_items = static_cast<std::int64_t>(plan.items.size());
  shown.problems = plan.problems;
  return shown;
}

// Repeats the folder tests of plan_library_kind without opening files or reading dates, so both
// must change together. The count can exceed the moves planned, since undated files and those
// already in place are not told apart.
ResortCount resort_preview(const OrganizerConfig& config, MediaKind kind) {
  ResortCount count;
  const Sorting sorting = kind_sorting(config, kind);
  if (sorting == Sorting::none) return count;
  const std::string folder = kind_folder(config, kind);
  for (const std::string& path : walk_media_files(folder)) {
    const MediaKind by_name = media_kind_from_extension(path);
    if (by_name == MediaKind::other) continue;
    const auto parts = relative_components(folder, path);
    if (parts.empty()) continue;
    if (parts.size() > 1 && is_left_alone_folder(parts[0])) continue;
    if (parts.size() > 1 && is_year_folder(parts[0]) && by_name == kind) {
      bool counted = false;
      // The same choice as year_folder_rule: a file in a recognised month folder counts unless
      // month sorting is on and the folder already fits the current template.
      if (parts.size() == 3) {
        counted = fits_known_template(config.formats, parts[1]) &&
                  (sorting != Sorting::yearMonth ||
                   !folder_name_matches_template(kind_template(config, kind), parts[1]));
      } else if (parts.size() == 2) {
        counted = sorting == Sorting::yearMonth;
      }
      if (!counted) continue;
    }
    count.files += 1;
    count.bytes += size_or_zero(path);
  }
  return count;
}

}  // namespace quib::organizer
