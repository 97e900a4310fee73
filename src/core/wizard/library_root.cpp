// The library root checks, structure and profile row. The check works on the text first, so that
// a refused spelling costs no disk access, then on where the root's links lead, and asks the disk
// last whether the folder is there.
#include "core/wizard/library_root.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/organizer/input_folder_limits.h"
#include "core/organizer/organizer_settings.h"
#include "core/paths/guard.h"
#include "core/trash/file_primitives.h"
#include "platform/platform.h"

namespace quib::wizard {
namespace {

constexpr std::array<std::string_view, 11> kStructure = {"Imágenes",
                                                         "Imágenes\\Capturas de pantalla",
                                                         "Imágenes\\Sin fecha",
                                                         "Vídeos",
                                                         "Vídeos\\Grabaciones de pantalla",
                                                         "Vídeos\\Películas",
                                                         "Vídeos\\Sin fecha",
                                                         "Álbumes",
                                                         "Descargas",
                                                         "Aplicaciones",
                                                         "Documentos"};

// The system drive's folders that belong to Windows and the programs.
constexpr std::array<std::string_view, 4> kSystemFolders = {"windows", "program files",
                                                            "program files (x86)", "programdata"};
// Names that mark a folder of Windows or of the programs on any drive.
constexpr std::array<std::string_view, 3> kSystemNames = {"appdata", "$recycle.bin",
                                                          "system volume information"};

Result<void, std::string> refuse(std::string_view text) { return fail(std::string(text)); }

// The lower-cased root with forward slashes read as backslashes, cut at every backslash.
std::vector<std::string> comparison_pieces(std::string_view comparison) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = comparison.find('\\', start);
    pieces.emplace_back(comparison.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

bool in_system_folder(std::string_view comparison, std::string_view system_drive) {
  std::string drive(system_drive);
  while (drive.ends_with('\\')) drive.pop_back();
  drive = text::to_lower(drive);
  for (std::string_view name : kSystemFolders) {
    const std::string folder = drive + "\\" + std::string(name);
    if (comparison == folder || comparison.starts_with(folder + "\\")) return true;
  }
  return false;
}

// Whether the path's text names a Windows or program folder (steps on the system drive's own
// folders, and the names that mark such a folder anywhere).
bool names_system_place(std::string_view path, std::string_view system_drive) {
  std::string comparison = text::to_lower(path);
  std::replace(comparison.begin(), comparison.end(), '/', '\\');
  if (in_system_folder(comparison, system_drive)) return true;
  const std::vector<std::string> pieces = comparison_pieces(comparison);
  return std::any_of(kSystemNames.begin(), kSystemNames.end(), [&](std::string_view name) {
    return std::find(pieces.begin(), pieces.end(), name) != pieces.end();
  });
}

// A share that stands for a whole drive or for Windows itself: "C$", "ADMIN$", "IPC$". Other
// hidden shares ("fotos$") are the user's own.
bool on_administrative_share(std::string_view path) {
  const winpath::PathParts parts = winpath::split(path);
  if (!parts.prefix.starts_with("\\\\")) return false;
  const std::size_t cut = parts.prefix.find_last_of('\\');
  const std::string share = text::to_lower(std::string_view(parts.prefix).substr(cut + 1));
  if (share == "admin$" || share == "ipc$") return true;
  return share.size() == 2 && share[1] == '$' && share[0] >= 'a' && share[0] <= 'z';
}

// Nothing there: no such file or folder, or a drive that is not there or holds no disk.
bool is_missing(const OsError& error) {
  return error.code == win::kFileNotFound || error.code == win::kPathNotFound ||
         error.code == win::kNotReady;
}

}  // namespace

const std::array<std::string_view, 11>& library_structure() { return kStructure; }

Result<void, std::string> check_library_root_form(std::string_view root,
                                                  std::string_view system_drive) {
  // A spelling that Windows reads as another place (\\?\D:\Fotos, a reserved name) is refused
  // too: the path guard would admit nothing below such a root, so the library could not be kept.
  if (!winpath::is_absolute(root) || paths::windows_form_reason(root) || winpath::has_dot_dot(root)) {
    return refuse(kChooseWholeFolder);
  }
  if (names_system_place(root, system_drive) || on_administrative_share(root)) {
    return refuse(kSystemOrProgramsFolder);
  }
  // A junction or link can lead a harmless name into C:\Windows; what the library would fill
  // is where it leads.
  if (auto resolved = paths::resolved_path(root)) {
    if (names_system_place(*resolved, system_drive) || on_administrative_share(*resolved)) {
      return refuse(kSystemOrProgramsFolder);
    }
  }
  return {};
}

Result<void, std::string> check_library_root(std::string_view root,
                                             std::string_view system_drive) {
  TRY(check_library_root_form(root, system_drive));
  if (!organizer::is_existing_folder(root)) {
    return fail(fmt::format(fmt::runtime(kRootMissing), root));
  }
  return {};
}

Result<void, std::string> check_bridge_folder(std::string_view bridge, std::string_view root,
                                              std::string_view system_drive) {
  TRY(check_library_root_form(bridge, system_drive));
  // The folder is made when the wizard finishes: on a drive that is not there it never could be,
  // and every try of the finish would fail on it.
  const auto letter = winpath::drive_letter(bridge);
  const auto drives = core::all_drives();
  if (!letter || std::none_of(drives.begin(), drives.end(), [&](const core::DriveInfo& drive) {
        return winpath::drive_letter(drive.letter) == letter;
      })) {
    return fail(fmt::format(fmt::runtime(kDriveMissing), bridge));
  }
  const organizer::InputFolderLimits limits = organizer::input_folder_limits(root);
  if (organizer::is_library_part(limits, bridge)) {
    return fail(fmt::format(fmt::runtime(organizer::kAlreadyInLibrary), bridge));
  }
  // The bridge is watched as an input folder: the organizer moves files out of it.
  if (auto refused = organizer::input_folder_refusal(limits, bridge)) return fail(refused->text());
  return {};
}

Result<void, std::string> check_structure_place(std::string_view root) {
  std::string current(root);
  for (;;) {
    auto stat = os().files().stat(current, platform::Follow::Links);
    if (stat) {
      if (stat->is_directory()) return {};
      return fail(fmt::format(fmt::runtime(kFileInTheWay), current));
    }
    // Access denied and the like: the creation meets the same and says so in its own words.
    if (!is_missing(stat.error())) return {};
    auto up = winpath::parent(current);
    if (!up || up->empty() || winpath::same_path(*up, current)) {
      return fail(fmt::format(fmt::runtime(kDriveMissing), root));
    }
    current = std::move(*up);
  }
}

Result<std::uint32_t> create_library_structure(std::string_view root) {
  // Every folder is looked at before any is made, so the count says what was missing.
  std::vector<std::string> missing;
  for (std::string_view relative : kStructure) {
    // Aplicaciones receives moved programs, which only administrators may change: it is made
    // by the elevated move, never here as the user, or no program could be moved into it.
    if (relative == kApplicationsFolderName) continue;
    std::string folder = winpath::join(root, relative);
    if (!organizer::is_existing_folder(folder)) missing.push_back(std::move(folder));
  }
  std::uint32_t created = 0;
  for (const std::string& folder : missing) {
    TRY(trash::create_folder_with_parents(folder));
    ++created;
  }
  return created;
}

db::SqlResult<void> save_library_root(db::Database& db, std::string_view root) {
  auto stmt = TRY(db.prepare(
      "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, ?1, ?2) "
      "ON CONFLICT (id) DO UPDATE SET carpeta_raiz = excluded.carpeta_raiz"));
  TRY(stmt.bind(1, root));
  TRY(stmt.bind(2, format_rfc3339_utc(os().clock().now())));
  return stmt.run();
}

Result<std::uint32_t, std::string> prepare_library_root(db::Database& db, std::string_view root,
                                                        std::string_view system_drive) {
  TRY(check_library_root(root, system_drive));
  auto created = create_library_structure(root);
  if (!created) {
    const std::string cause = created.error().cause().value_or(created.error().text());
    return fail(fmt::format(fmt::runtime(kPrepareFailed), root, cause));
  }
  if (auto saved = save_library_root(db, root); !saved) return fail(saved.error().text());
  return *created;
}

}  // namespace quib::wizard
