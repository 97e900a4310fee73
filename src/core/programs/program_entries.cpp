// Program entries from the programas rows.
#include "core/programs/program_entries.h"

#include <algorithm>

#include "base/text.h"
#include "base/win_path.h"
#include "core/hash/blake3_hash.h"
#include "core/programs/installed_set.h"
#include "core/programs/program_icons.h"
#include "core/settings/typed_settings.h"

namespace quib::programs {
namespace {

// Turns the visible, still installed rows of programas into ProgramEntry values. load_programs
// reads the size floor into the context and passes each row to map_program_entry_row, which reads
// the columns by position and then derives the rest. The essential reason comes first, because the
// advice and the uninstall flag depend on it. Grouping key and location advice are computed from
// the row's values and the context alone. The first row that fails ends the load with its error.
bool ascii_letters(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// "es-es", "ca-es", "spa-es": two or three letters, a hyphen, two letters.
bool language_tag(std::string_view tag) {
  const std::size_t hyphen = tag.find('-');
  if (hyphen != 2 && hyphen != 3) return false;
  // The exact length rules out longer regions: "es-419" has six characters where five are needed.
  return ascii_letters(tag.substr(0, hyphen)) && tag.size() == hyphen + 3 &&
         ascii_letters(tag.substr(hyphen + 1));
}

bool absolute_path(std::string_view path) {
  // Only a drive letter, colon and backslash will do; network paths and forward slashes are
  // refused.
  return path.size() >= 3 && path[1] == ':' && path[2] == '\\' &&
         ascii_letters(path.substr(0, 1));
}

// The program as its icon search sees it: key, version, name, folder, uninstaller and icon
// source. An update, a move or a new icon source changes it, and the search is made again.
std::string program_icon_fingerprint(const ProgramEntry& entry,
                                     const std::optional<std::string>& uninstaller,
                                     const std::optional<std::string>& icon_source) {
  std::string line = entry.key;
  for (const auto* part : {&entry.version, &uninstaller, &icon_source, &entry.location}) {
    // None and Some("") stay distinct, so a missing value and an empty one give different
    // fingerprints. The order of the parts belongs to the hash: changing it changes the
    // fingerprints of unchanged programs.
    line += *part ? "|Some(" + text::debug_quote(**part) + ")" : std::string("|None");
  }
  line += "|" + text::debug_quote(entry.name);
  return hash::to_hex(hash::hash_text(line));
}

}  // namespace

LocationAdvice location_advice(std::int64_t bytes, const std::optional<std::string>& folder,
                               const std::optional<std::string>& drive,
                               std::string_view library_root, std::string_view system_drive,
                               std::uint64_t big_program_bytes) {
  // Without a known drive there is nothing to judge, so no advice is given.
  if (!drive) return LocationAdvice::Ok;
  if (drive->size() == system_drive.size() && text::equal_ignoring_case(*drive, system_drive)) {
    // The sign is tested before the cast: -1 would become the largest unsigned value and pass as a
    // huge program.
    return bytes >= 0 && static_cast<std::uint64_t>(bytes) >= big_program_bytes
               ? LocationAdvice::MoveToApplications
               : LocationAdvice::Ok;
  }
  if (!folder) return LocationAdvice::OutsideApplications;
  const auto applications =
      winpath::lowercase_components(winpath::join(library_root, "Aplicaciones"));
  const auto parts = winpath::lowercase_components(*folder);
  // Whole components are compared, so "D:\Aplicaciones2\Foo" is not inside "D:\Aplicaciones",
  // while the applications folder itself counts as inside.
  if (parts.size() >= applications.size() &&
      std::equal(applications.begin(), applications.end(), parts.begin())) {
    return LocationAdvice::Ok;
  }
  return LocationAdvice::OutsideApplications;
}

std::optional<std::string> installation_group_key(std::string_view key,
                                                  const std::optional<std::string>& publisher,
                                                  const std::optional<std::string>& version,
                                                  const std::optional<std::string>& folder) {
  // The last " - " is taken, since the name may hold others. "Foo - es-es" is cut at 3, leaving
  // "Foo" and the tag "es-es". A cut at 0 would leave no name to group by.
  const std::size_t cut = key.rfind(" - ");
  if (cut == std::string_view::npos || cut == 0) return std::nullopt;
  if (!language_tag(key.substr(cut + 3))) return std::nullopt;
  // All three are required, so that language editions are not grouped on the name alone.
  if (!publisher || !version || !folder) return std::nullopt;
  const std::string trimmed_publisher = text::trim_unicode_whitespace(*publisher);
  const std::string trimmed_version = text::trim_unicode_whitespace(*version);
  if (trimmed_publisher.empty() || trimmed_version.empty() || !absolute_path(*folder)) {
    return std::nullopt;
  }
  std::string joined;
  for (const auto& part : winpath::lowercase_components(*folder)) {
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  // Equal keys mean one installation: "Foo - es-es" and "Foo - en-us" by Acme, version 1.0, in
  // C:\Foo both give "foo|acme|1.0|c:\foo".
  return text::to_lower(std::string(key.substr(0, cut)) + "|" + trimmed_publisher + "|" +
                        trimmed_version + "|" + joined);
}

db::SqlResult<ProgramEntry> map_program_entry_row(const db::Statement& row,
                                                  const ProgramRowContext& context) {
  ProgramEntry entry;
  entry.key = TRY(row.column_text(0));
  entry.name = TRY(row.column_text(1));
  entry.publisher = TRY(row.column_optional_text(2));
  entry.version = TRY(row.column_optional_text(3));
  entry.location = TRY(row.column_optional_text(4));
  entry.drive = TRY(row.column_optional_text(5));
  entry.bytes = TRY(row.column_int64(6));
  entry.approx = TRY(row.column_int64(7)) != 0;
  entry.last_used = TRY(row.column_optional_text(8));
  entry.installed = TRY(row.column_optional_text(9));
  // Any other text counts as a desktop program.
  entry.origin = TRY(row.column_text(10)) == "tienda" ? ProgramOrigin::Store : ProgramOrigin::Desktop;
  const auto uninstaller = TRY(row.column_optional_text(11));
  // A NULL or unreadable icono is no icon source; the search still tries shortcuts and folder.
  auto icon_source = row.column_optional_text(12);
  entry.essential = essential_program_reason(entry.name, entry.publisher);
  entry.installation_group =
      installation_group_key(entry.key, entry.publisher, entry.version, entry.location);
  // Store and essential programs keep the advice the entry was created with.
  if (entry.origin == ProgramOrigin::Desktop && !entry.essential) {
    entry.advice = location_advice(entry.bytes, entry.location, entry.drive, context.library_root,
                                   context.system_drive, context.big_program_bytes);
  }
  // A Store app needs no stored uninstaller, but a desktop program does.
  entry.can_uninstall =
      !entry.essential && (entry.origin == ProgramOrigin::Store || uninstaller.has_value());
  // Without a cache folder no icon is looked for and the rest of the entry is unaffected.
  if (context.icon_cache_dir) {
    const std::optional<std::string> source = icon_source ? *icon_source : std::nullopt;
    entry.icon = resolve_program_icon(
        *context.icon_cache_dir, entry.key, source, entry.location, context.shortcuts, entry.name,
        program_icon_fingerprint(entry, uninstaller, source));
  }
  return entry;
}

db::SqlResult<std::vector<ProgramEntry>> load_programs(db::Database& db, ProgramRowContext context) {
  // Replaces whatever floor the caller gave; the context is a copy, so the caller's own is
  // untouched.
  context.big_program_bytes = settings::big_program_floor(db);
  // The column order must match the indexes 0 to 12 in map_program_entry_row. A missing size is
  // read as 0, but the sort uses the stored value, and SQLite puts NULL last in descending order.
  auto stmt = TRY(db.prepare(
      "SELECT clave, nombre, editor, version, ruta, unidad, COALESCE(tamano, 0), tamano_aprox, "
      "ultimo_uso, instalado_en, origen, desinstalador, icono "
      "FROM programas WHERE desinstalado_en IS NULL AND visible = 1 ORDER BY tamano DESC"));
  std::vector<ProgramEntry> entries;
  while (TRY(stmt.step())) entries.push_back(TRY(map_program_entry_row(stmt, context)));
  return entries;
}

}  // namespace quib::programs
