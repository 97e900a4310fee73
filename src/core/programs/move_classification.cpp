// Move classification. The winget table is read by the character columns of its header line,
// since package names may hold non-ASCII letters and winget pads by characters.
#include "core/programs/move_classification.h"

#include <fmt/format.h>

#include <array>

#include "base/text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "db/open.h"
#include "core/programs/winget.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

// Decides whether a program can leave the system drive and by which way. programs_movable loads
// the entries, keeps those advised to move that are not already on the library's drive, reads
// winget's list once and passes each entry through classify, which tries refusal, Store, winget
// and linked folder in that order and stops at the first answer. The winget side turns console
// output into rows, then a name into an id, then an id into an installer type.
// movable_program_folder stands apart: it checks a concrete pair of paths and answers with the
// first failing check's text.
constexpr std::array<std::string_view, 15> kSharedComponentWords{
    "runtime",       "redistributable",
    "redistribuible", "physx",
    "driver",        "controlador",
    " sdk",          "language pack",
    "paquete de experiencia local", "paquete de idioma",
    "visual studio installer", "webview2",
    "microsoft edge", "update health",
    "windows"};

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
// Applies to both sides of a name match. A shorter key says too little, and a shortened row with
// an empty key would be a prefix of every name.
constexpr std::size_t kMinMatchKey = 3;
// The comparison is strict: ten dashes are not a separator, eleven are.
constexpr std::size_t kMinSeparator = 10;
// Name and id are read as the first two columns and the source as the last, so fewer than three
// cannot supply all of them.
constexpr std::size_t kMinColumns = 3;

// The text arrives as a parameter, so fmt cannot check it at compile time and fmt::runtime is
// needed. A text that asks for more than the one value makes fmt throw.
std::string say(std::string_view text, std::string_view value) {
  return fmt::format(fmt::runtime(text), value);
}

// Lines at line feeds, a carriage return that ends a line dropped with it.
std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Checked after the push, so a last line without a line feed is kept. Empty input gives one
    // empty line, and text that ends in a line feed gives an empty last line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The line cut into its characters (UTF-8 sequences; an invalid byte is one character).
std::vector<std::string> characters(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t n = text::take_chars(line.substr(i), 1).size();
    // At least one byte must be consumed in each turn, or the loop would not end.
    if (n == 0) n = 1;
    out.emplace_back(line.substr(i, n));
    i += n;
  }
  return out;
}

bool is_blank_char(const std::string& c) { return text::trim_unicode_whitespace(c).empty(); }

bool is_separator_line(std::string_view line) {
  std::string trimmed = text::trim_unicode_whitespace(line);
  // Also turns away blank lines, whose trimmed text is empty and would otherwise pass the search
  // for a character other than a dash.
  if (trimmed.size() <= kMinSeparator) return false;
  return trimmed.find_first_not_of('-') == std::string::npos;
}

// A column runs from its own start to the next column's start, the last one to the end of the
// line. Both ends are clamped to the line: with starts 0, 10, 20 and a line of 15 characters,
// column 1 is characters 10 to 14 and column 2 is empty. The column must be below the number of
// starts.
std::string winget_column_text(const std::vector<std::string>& chars,
                               const std::vector<std::size_t>& starts, std::size_t column) {
  std::size_t from = std::min(starts[column], chars.size());
  std::size_t to = column + 1 < starts.size() ? starts[column + 1] : chars.size();
  to = std::min(to, chars.size());
  std::string joined;
  for (std::size_t i = from; i < to; ++i) joined += chars[i];
  return text::trim_unicode_whitespace(joined);
}

// The key a name is matched by: trailing ellipses removed, lower-cased, ASCII letters and
// digits only.
std::string match_key(std::string_view name) {
  while (name.ends_with(kEllipsis)) name.remove_suffix(kEllipsis.size());
  return keep_ascii_alphanumerics(text::ascii_lowercase(text::to_lower(name)));
}

std::optional<MoveMethod> classify(const ProgramEntry& program,
                                   const std::vector<WingetListRow>& rows, bool allow_winget) {
  // move_refusal_reason also answers none for these programs, meaning "not judged", so without
  // this test they would go on as if they were free to move.
  if (program.essential || program.advice != LocationAdvice::MoveToApplications) return std::nullopt;
  if (move_refusal_reason(program)) return std::nullopt;
  if (program.origin == ProgramOrigin::Store) return MoveMethod{MoveKind::Store, {}};
  if (auto id = find_winget_match(program.name, rows)) {
    std::optional<std::string> type;
    if (allow_winget) type = winget_show(*id, program.version);
    // Without a permitted installer type the match is dropped and the program can still move as a
    // linked folder.
    if (winget_reinstall_allowed(*id, type)) return MoveMethod{MoveKind::Winget, *id};
  }
  if (auto folder = program_location_class(program)) return MoveMethod{MoveKind::Link, *folder};
  return std::nullopt;
}

std::string trim_location(std::string_view location) {
  std::string text = text::trim_unicode_whitespace(location);
  // The quotes go before the backslashes, so that a quoted path ending in a backslash loses both.
  // The view points into the local string, which is why a copy is returned.
  std::string_view view = text;
  while (!view.empty() && view.front() == '"') view.remove_prefix(1);
  while (!view.empty() && view.back() == '"') view.remove_suffix(1);
  while (!view.empty() && view.back() == '\\') view.remove_suffix(1);
  return std::string(view);
}

bool plain_absolute(std::string_view path) {
  // The two dots are looked for anywhere in the text, so a folder name that merely contains them
  // is refused too.
  return winpath::is_absolute(path) && path.find('"') == std::string_view::npos &&
         path.find("..") == std::string_view::npos && path.find('\n') == std::string_view::npos;
}

std::string_view without_trailing_backslashes(std::string_view text) {
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return text;
}

// The destination's drive must keep the program's protection: only NTFS holds the security
// descriptor a program folder needs.
bool destination_on_ntfs(std::string_view destination) {
  // A path without a drive letter and a volume that cannot be queried both count as not NTFS.
  auto letter = winpath::drive_letter(destination);
  if (!letter) return false;
  std::string root{*letter, ':', '\\'};
  auto info = os().volumes().volume_information(root);
  return info && text::equal_ignoring_ascii_case(info->file_system, "NTFS");
}

}  // namespace

bool is_shared_component(std::string_view name) {
  std::string lower = text::to_lower(name);
  for (std::string_view word : kSharedComponentWords) {
    // A substring test: "driver" also finds "drivers", while " sdk" with its leading blank needs
    // something before it, so a name that starts with "SDK" is not caught by that word.
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> move_refusal_reason(const ProgramEntry& program) {
  if (program.essential || program.advice != LocationAdvice::MoveToApplications) return std::nullopt;
  std::string lower = text::to_lower(program.name);
  // Tested before the shared components, so a name that fits both gets the Office text.
  if (lower.find("office") != std::string::npos || lower.find("microsoft 365") != std::string::npos) {
    return std::string(kRefusedOffice);
  }
  if (is_shared_component(program.name)) return std::string(kRefusedSharedComponent);
  return std::nullopt;
}

std::optional<MoveMethod> move_method_for_program(const ProgramEntry& program,
                                                  const std::vector<WingetListRow>& rows) {
  return classify(program, rows, true);
}

// No `winget show` runs here, so the installer type stays empty and winget_reinstall_allowed
// refuses. A program that winget could reinstall may therefore come out as a link.
std::optional<MoveMethod> move_method_for_pass(const ProgramEntry& program,
                                               const std::vector<WingetListRow>& rows) {
  return classify(program, rows, false);
}

std::vector<WingetListRow> winget_list() {
  auto run = run_winget({"list"});
  if (!run) return {};
  return parse_winget_list(run->out);
}

std::vector<WingetListRow> parse_winget_list(std::string_view text) {
  std::vector<std::string_view> lines = output_lines(text);
  std::size_t separator = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_separator_line(lines[i])) {
      separator = i;
      break;
    }
  }
  // A separator on the very first line has no header above it to take the columns from.
  if (separator == lines.size() || separator == 0) return {};
  std::vector<std::string> header = characters(lines[separator - 1]);
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k < header.size(); ++k) {
    if (is_blank_char(header[k])) continue;
    // A column starts at a non-blank character that opens the line or follows a blank. "Nombre  Id
    // Versión Origen" gives 0, 8, 12 and 20; counted in bytes the last would be 21, because of the
    // accented letter. A header title of two words would count as two columns.
    if (k == 0 || is_blank_char(header[k - 1])) starts.push_back(k);
  }
  if (starts.size() < kMinColumns) return {};
  std::vector<WingetListRow> rows;
  for (std::size_t i = separator + 1; i < lines.size(); ++i) {
    if (text::trim_unicode_whitespace(lines[i]).empty()) continue;
    std::vector<std::string> chars = characters(lines[i]);
    WingetListRow row;
    row.name = winget_column_text(chars, starts, 0);
    row.id = winget_column_text(chars, starts, 1);
    // The source is the last column however many lie between it and the id. A row left without one
    // can never be matched, since find_winget_match asks for "winget" there.
    if (starts.back() < chars.size()) row.source = winget_column_text(chars, starts, starts.size() - 1);
    // Drops lines that end before the id column, such as short notes below the table.
    if (row.id.empty()) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string keep_ascii_alphanumerics(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Every byte of a non-ASCII UTF-8 character lies outside these ranges, so such letters vanish
    // whole: "Café 2" becomes "Caf2".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

std::optional<std::string> find_winget_match(std::string_view program_name,
                                             const std::vector<WingetListRow>& rows) {
  std::string key = match_key(program_name);
  if (key.size() < kMinMatchKey) return std::nullopt;
  const WingetListRow* first = nullptr;
  for (const WingetListRow& row : rows) {
    if (!text::equal_ignoring_ascii_case(row.source, "winget")) continue;
    std::string row_key = match_key(row.name);
    if (row_key.size() < kMinMatchKey) continue;
    bool shortened = std::string_view(row.name).ends_with(kEllipsis);
    // A name cut short by winget matches by prefix: "Foo Editor Profess…" has the key
    // "fooeditorprofess", which begins "fooeditorprofessional3". A full name must have an equal
    // key.
    if (row_key != key && !(shortened && key.starts_with(row_key))) continue;
    if (first == nullptr) {
      first = &row;
    } else if (!text::equal_ignoring_ascii_case(first->id, row.id)) {
      // Two different ids make the match ambiguous, and none is better than reinstalling the wrong
      // package. The same id on several rows is no conflict.
      return std::nullopt;
    }
  }
  if (first == nullptr) return std::nullopt;
  return first->id;
}

std::optional<std::string> winget_show(std::string_view id, const std::optional<std::string>& version) {
  std::vector<std::string> args{"show", "--id", std::string(id), "-e", "--source", "winget"};
  if (version) {
    args.emplace_back("--version");
    // The installed version is asked for, so a version that winget cannot show fails the run and
    // rules out the reinstall.
    args.push_back(*version);
  }
  auto run = run_winget(args);
  // None here makes winget_reinstall_allowed refuse, so a failed query never leads to a reinstall.
  if (!run || run->exit_code != 0) return std::nullopt;
  return winget_installer_type(run->out);
}

std::optional<std::string> winget_installer_type(std::string_view output) {
  for (std::string_view line : output_lines(output)) {
    // Only the first colon divides label from value, so a value may hold colons of its own.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string label = text::to_lower(text::trim_unicode_whitespace(line.substr(0, colon)));
    if (label != "installer type" && label != "tipo de instalador") continue;
    std::string type = text::to_lower(text::trim_unicode_whitespace(line.substr(colon + 1)));
    // A label with nothing after it does not end the search; a later line may still name the type.
    if (!type.empty()) return type;
  }
  return std::nullopt;
}

bool winget_reinstall_allowed(std::string_view id, const std::optional<std::string>& installer_type) {
  std::string lower = text::to_lower(id);
  constexpr std::string_view kTeams = "microsoft.teams";
  // The shortest prefix has 15 characters, so a shorter id cannot begin with any of the three.
  if (lower.size() >= kTeams.size()) {
    if (lower.starts_with("microsoft.office") || lower.starts_with("microsoft.visualstudio") ||
        lower.starts_with(kTeams)) {
      return false;
    }
  }
  // An unknown type counts as one that takes no target folder.
  if (!installer_type) return false;
  // Compared exactly: the type must already be lower-cased, as winget_installer_type returns it.
  return *installer_type == "nullsoft" || *installer_type == "inno" || *installer_type == "msi" ||
         *installer_type == "wix";
}

std::optional<std::string> program_location_class(const ProgramEntry& program) {
  if (!program.location) return std::nullopt;
  std::string folder = trim_location(*program.location);
  std::string lower = text::to_lower(folder);
  // The first pattern has no closing backslash, so it also covers "Program Files (x86)". The other
  // two need something below the folder.
  if (lower.find("\\program files") == std::string::npos &&
      lower.find("\\programdata\\") == std::string::npos &&
      lower.find("\\appdata\\local\\programs\\") == std::string::npos) {
    return std::nullopt;
  }
  if (lower.find("\\windowsapps") != std::string::npos) return std::nullopt;
  auto stat = os().files().stat(folder, platform::Follow::Links);
  if (!stat || !stat->is_directory()) return std::nullopt;
  return folder;
}

std::vector<std::string> program_install_roots() {
  std::vector<std::string> roots;
  for (auto known : {platform::KnownFolder::ProgramFiles, platform::KnownFolder::ProgramFilesX86}) {
    auto folder = os().env().known_folder(known);
    if (!folder) continue;
    // Both folders can be the same on 32-bit Windows. Comparing with the last root is enough, as
    // at most one comes before.
    if (!roots.empty() && roots.back() == *folder) continue;
    roots.push_back(*folder);
  }
  if (auto local = os().env().variable("LOCALAPPDATA")) roots.push_back(winpath::join(*local, "Programs"));
  return roots;
}

Result<void, std::string> movable_program_folder(std::string_view folder,
                                                 std::string_view destination) {
  if (!plain_absolute(folder)) return fail(say(kInvalidPath, folder));
  if (!plain_absolute(destination)) return fail(say(kInvalidPath, destination));
  std::string lower = text::to_lower(folder);
  const std::string* containing = nullptr;
  std::vector<std::string> roots = program_install_roots();
  for (const std::string& root : roots) {
    std::string root_key(without_trailing_backslashes(text::to_lower(root)));
    // The added backslash keeps "C:\Program Files Extra\Foo" from passing as inside "C:\Program
    // Files". The length test refuses the root itself: its key has 16 characters, so the folder
    // needs more than 17.
    if (lower.starts_with(root_key + "\\") && lower.size() > root_key.size() + 1) {
      containing = &root;
      break;
    }
  }
  if (containing == nullptr) return fail(say(kOnlyProgramFiles, folder));
  // The entry itself is examined, not its target; following links would let a folder already
  // replaced by a junction pass as a real one.
  auto own = os().files().stat(folder, platform::Follow::NoLinks);
  if (!own || !own->is_directory() || own->is_reparse_point()) return fail(say(kLinkOrMissing, folder));
  std::string_view dest = without_trailing_backslashes(destination);
  std::string suffix = std::string("\\") + std::string(kApplicationsFolderName);
  // The length test must come first, or the subtraction would wrap around. The suffix carries its
  // backslash, so the folder's whole name must match, not just its ending.
  bool named = dest.size() >= suffix.size() &&
               text::equal_ignoring_case(dest.substr(dest.size() - suffix.size()), suffix);
  // The volume is queried only once the checks on the text have passed.
  if (!named || text::to_lower(dest).starts_with(text::to_lower(core::system_drive())) ||
      !destination_on_ntfs(dest)) {
    return fail(say(kInvalidDestination, destination));
  }
  return {};
}

std::string normalized_folder_text(std::string_view path) {
  // "C:\Foo\" and "c:\foo" give the same text, so the results can be compared directly.
  return std::string(without_trailing_backslashes(text::to_lower(path)));
}

Result<MovableProgramsReply, std::string> programs_movable(std::string_view db_path) {
  auto db = db::open_database(db_path);
  if (!db) return fail(db::format_db_error(db.error()));
  auto root = settings::library_root(*db, core::all_drives());
  if (!root) return fail(root.error().text());
  auto programs = load_programs(*db, ProgramRowContext{*root, core::system_drive()});
  if (!programs) return fail(programs.error().text());
  // The programs go to the library's drive: one already there (a PC with one drive, or a
  // library on the system drive) has nowhere to go.
  const auto root_parts = winpath::lowercase_components(*root);
  // Points into the loaded programs, which must stay unchanged while this list is in use.
  std::vector<const ProgramEntry*> advised;
  for (const ProgramEntry& program : *programs) {
    if (program.advice != LocationAdvice::MoveToApplications) continue;
    if (program.drive && !root_parts.empty() &&
        text::equal_ignoring_ascii_case(*program.drive, root_parts.front())) {
      continue;
    }
    advised.push_back(&program);
  }
  MovableProgramsReply reply;
  std::vector<WingetListRow> rows;
  if (!advised.empty()) rows = winget_list();
  for (const ProgramEntry* program : advised) {
    auto method = move_method_for_program(*program, rows);
    if (!method) {
      // A program without a refusal text was free to move but no way was found, hence the general
      // reason.
      reply.blocked.push_back({program->key, move_refusal_reason(*program).value_or(std::string(kNoWayToMove))});
      continue;
    }
    // Running processes do not exclude the program here, only services. A probe that gives no
    // clear answer counts as a service using the folder, so the program is left out.
    if (method->kind == MoveKind::Link && count_folder_users(method->value).services) continue;
    reply.movable.push_back({program->key, *method});
  }
  // Only the keys of the movable programs are stored; the way each one moves goes to the caller
  // alone.
  std::vector<std::string> keys;
  for (const MovableProgram& m : reply.movable) keys.push_back(m.key);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const BlockedProgram& b : reply.blocked) pairs.emplace_back(b.key, b.reason);
  (void)settings::save_movable_programs(*db, keys);
  (void)settings::save_unmovable_programs(*db, pairs);
  return reply;
}

std::string_view move_kind_name(MoveKind kind) {
  switch (kind) {
    case MoveKind::Store: return "store";
    case MoveKind::Winget: return "winget";
    case MoveKind::Link: return "link";
  }
  // Reached only by a value outside the enumeration.
  return "link";
}

}  // namespace quib::programs
