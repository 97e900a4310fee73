// The library root checks, structure and profile row. The check works on the text first, so that
// a refused root costs no disk access, and asks the disk last whether the folder is there.
#include "core/wizard/library_root.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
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

}  // namespace

const std::array<std::string_view, 11>& library_structure() { return kStructure; }

Result<void, std::string> check_library_root(std::string_view root,
                                             std::string_view system_drive) {
  // A spelling that Windows reads as another place (\\?\D:\Fotos, a reserved name) is refused
  // too: the path guard would admit nothing below such a root, so the library could not be kept.
  if (!winpath::is_absolute(root) || paths::windows_form_reason(root) || winpath::has_dot_dot(root)) {
    return refuse(kChooseWholeFolder);
  }
  std::string comparison = text::to_lower(root);
  std::replace(comparison.begin(), comparison.end(), '/', '\\');
  if (in_system_folder(comparison, system_drive)) return refuse(kSystemOrProgramsFolder);
  const std::vector<std::string> pieces = comparison_pieces(comparison);
  for (std::string_view name : kSystemNames) {
    if (std::find(pieces.begin(), pieces.end(), name) != pieces.end()) {
      return refuse(kSystemOrProgramsFolder);
    }
  }
  if (!organizer::is_existing_folder(root)) {
    return fail(fmt::format(fmt::runtime(kRootMissing), root));
  }
  return {};
}

Result<std::uint32_t> create_library_structure(std::string_view root) {
  // Every folder is looked at before any is made, so the count says what was missing.
  std::vector<std::string> missing;
  for (std::string_view relative : kStructure) {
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
