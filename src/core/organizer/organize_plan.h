// The organize plan: what one pass would do with each file of the library's kind folders and of
// the input folders (file it by year, set screenshots apart, set repeats and .AAE files aside,
// wait, or leave it), decided without touching anything.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/organizer/capture_dates.h"
#include "core/organizer/media_kinds.h"
#include "core/organizer/organizer_settings.h"
#include "core/organizer/twin_finder.h"
#include "core/settings/library_folders.h"
#include "platform/files.h"

namespace quib::organizer {

inline constexpr std::string_view kPhotoFolderName = "Imágenes";
inline constexpr std::string_view kVideoFolderName = "Vídeos";
inline constexpr std::string_view kScreenshotsFolderName = "Capturas de pantalla";
inline constexpr std::string_view kRecordingsFolderName = "Grabaciones de pantalla";
inline constexpr std::string_view kUndatedFolderName = "Sin fecha";
inline constexpr std::string_view kAlbumsFolderName = "Álbumes";
using settings::kApplicationsFolderName;

inline constexpr std::string_view kProblemMissingInput =
    "No existe la carpeta {}. Si es el puente del iPhone, abre iCloud y activa iCloud Drive.";
inline constexpr std::string_view kProblemCannotOpen =
    "No se puede abrir {} (¿bloqueado o sin permisos?)";
inline constexpr std::string_view kWaitJustArrived = "Acaba de llegar";
inline constexpr std::string_view kWaitInUse = "Está en uso (¿iCloud aún lo está descargando?)";

// How many items the shown plan carries.
inline constexpr std::size_t kShownPlanItems = 500;

enum class ActionKind { toYear, screenshot, screenRecording, duplicate, editSettings, wait, unknown };

struct OrganizeAction {
  ActionKind kind = ActionKind::unknown;
  std::string dest_dir;  // toYear, screenshot, screenRecording
  std::string year;      // toYear: the year's digits or "Sin fecha"
  DateSource source = DateSource::none;  // toYear
  bool video = false;                    // toYear
  std::string of;                        // duplicate: the kept copy
  std::string reason;                    // wait
};

struct PlanItem {
  std::string path;
  std::uint64_t bytes = 0;
  OrganizeAction action;
  bool from_input = false;
};

struct BuiltPlan {
  std::vector<PlanItem> items;
  std::vector<std::string> problems;
};

struct PlanGroup {
  std::string key;
  std::int64_t count = 0;
  std::uint64_t bytes = 0;
};

// The plan as shown: groups by action key in order of first occurrence (recordings count under
// "screenshot"), the first 500 items, the total and the problems.
struct OrganizePlan {
  std::vector<PlanGroup> groups;
  std::vector<PlanItem> items;
  std::int64_t total_items = 0;
  std::vector<std::string> problems;
};

// "toYear", "screenshot", "screenRecording", "duplicate", "editSettings", "wait", "unknown".
std::string_view action_kind_name(ActionKind kind);

// The library's photos, then its videos, then each input folder's files. Never fails: a failure
// concerns one folder or file and ends as a problem, a wait or the file left out.
BuiltPlan build_organize_plan(const OrganizerConfig& config);
OrganizePlan summarize_plan(const BuiltPlan& plan);

// "duplicate" of a twin (forgotten from the index), else "toYear" to the kind's destination (the
// file remembered in the index).
OrganizeAction plan_media_file(const OrganizerConfig& config, TwinIndex& twins,
                               std::string_view path, std::uint64_t size);
// Every file below the folder, entries in byte order of their names, folders walked in place
// unless `enter` refuses them; links and desktop.ini left out; an unlistable folder gives
// nothing.
std::vector<std::string> walk_media_files(
    std::string_view folder, const std::function<bool(const std::string&)>& enter = {});
// Nothing when the file can be opened with no sharing; else the reason to wait, adding the
// problem "No se puede abrir …" when its last write is more than a day before `start`.
std::optional<std::string> check_file_ready(std::string_view path, platform::FileTime start,
                                            std::vector<std::string>& problems);

struct ResortCount {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
// How many files of the kind folder (and their bytes) a change to config's Sorting of that kind
// would move; reads no dates.
ResortCount resort_preview(const OrganizerConfig& config, MediaKind kind);

// The kind folders and the folders set apart below the root.
std::string photo_folder(std::string_view root);
std::string video_folder(std::string_view root);

}  // namespace quib::organizer
