// The backup records. A stored value that does not read never stops a caller: it reads as the
// record's fallback and stays as it is until the next write of its key. A failing statement is
// another matter for the checked readers: it is returned, so that what a caller writes back is
// never built on a fallback that only stood in for a momentary failure.
#include "core/settings/backup_records.h"

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/text.h"
#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::disk_backup {
namespace {

using Json = nlohmann::ordered_json;

// The readers below address fields by their position in these lists (0 is "serial", 1 is "label"),
// so reordering a list without changing its reader would mix up the values. The writers spell the
// same names out again and must be kept in step.
constexpr std::array<std::string_view, 5> kDiskFields = {"serial", "label", "sizeGb",
                                                         "registeredAt", "rejected"};
constexpr std::array<std::string_view, 3> kOptionFields = {"everyHours", "keepDays", "excluded"};
// The positions are those read_copy_state uses. The two newest names stand at the end, at 11 and
// 12, so that the first eleven keep the positions they have in the shorter, older form.
constexpr std::array<std::string_view, 13> kStateFields = {
    "lastOk",      "lastAttempt", "ok",           "errors",      "firstError",  "disk",
    "copiedFiles", "copiedBytes", "movedToDeleted", "bytesInCopy", "durationSecs",
    "dataSerial",  "heldBack"};
// A state an earlier version wrote stops after durationSecs.
constexpr std::size_t kStateFieldsBefore = 11;
constexpr std::array<std::string_view, 2> kConfirmedFields = {"files", "dataSerial"};
// These are the names in the previous system's file; only read_reference uses them, and the record
// is stored again under the names of kDiskFields.
constexpr std::array<std::string_view, 5> kReferenceFields = {"Serie", "Etiqueta", "TamGB",
                                                              "Registrado", "Rechazados"};

// The value itself is not looked at: import_backup_disk_reference asks only whether the row
// exists.
constexpr std::string_view kImportedMark = "1";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A missing value is written as null instead of leaving its key out, so a record's stored text has
// the same keys whatever it holds.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

json::Read<std::vector<std::string>> read_texts(const json::JsonIn& in) {
  return json::read_list(in, json::read_string);
}

// The stored text of `key`: nothing for no row and for a value that is not UTF-8 text (an
// unreadable value, which reads as the fallback); a failing statement is the error.
db::SqlResult<std::optional<std::string>> stored_text(db::Database& db, std::string_view key) {
  auto stmt = TRY(db.prepare("SELECT valor FROM ajustes WHERE clave = ?1"));
  TRY(stmt.bind(1, key));
  if (!TRY(stmt.step())) return std::optional<std::string>{};
  // The type is checked before the text is fetched, because SQLite may convert a number or blob to
  // text on access, and the type is no longer reliable after that.
  if (stmt.column_type(0) != 3) return std::optional<std::string>{};  // not SQLITE_TEXT
  // There is no TRY here, unlike the calls above: an error at this point is taken as a fault of
  // the stored value, not of the statement, and so must lead to the fallback.
  auto text = stmt.column_text(0);
  if (!text) return std::optional<std::string>{};  // text that is not UTF-8
  return std::optional<std::string>(std::move(*text));
}

// The record read from `text` by `reader`, or nothing when the text is not the record.
template <class T>
std::optional<T> parse_record(const std::optional<std::string>& text,
                              json::Read<T> (*reader)(const json::JsonIn&)) {
  // No stored text, text that is not JSON and JSON that is not the record all end as nothing. The
  // reason is dropped, and the caller chooses the fallback.
  if (!text) return std::nullopt;
  auto doc = json::JsonDoc::parse(*text);
  if (!doc) return std::nullopt;
  auto record = reader(json::JsonIn(*doc));
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Writes the record as the single row of its key, replacing an older value, including one that
// could not be read.
db::SqlResult<void> save_json(db::Database& db, std::string_view key, const Json& value) {
  auto stmt = TRY(db.prepare(
      "INSERT INTO ajustes (clave, valor) VALUES (?1, ?2) "
      "ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor"));
  TRY(stmt.bind(1, key));
  // The text is compact and keeps non-ASCII characters as they are. The replace handler puts
  // U+FFFD in place of bytes that are not UTF-8; the library's default would throw an exception
  // instead.
  TRY(stmt.bind(2, value.dump(-1, ' ', false, Json::error_handler_t::replace)));
  return stmt.run();
}

// --- The previous system's file ---

// TamGB as whole GiB: truncated toward zero, negative as 0, beyond 64 bits as the largest value.
std::uint64_t whole_gib(double value) {
  // Written as a negated comparison so that not-a-number, for which every comparison is false,
  // also gives 0.
  if (!(value > 0)) return 0;
  // The bound is 2^64, because the largest 64-bit integer has no exact double. Converting a value
  // from there up would be undefined behaviour; below it the cast just cuts the fraction, so 931.5
  // becomes 931.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Every field is optional here, while read_disk_record insists on the label and the size; what the
// file leaves out takes an empty or zero value.
json::Read<DiskRecord> read_reference(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "Reference", kReferenceFields));
  DiskRecord out;
  auto serial = TRY(record.optional_field(0, json::read_string));
  // An empty Serie leaves the serial unset, so it gives the same record as a file without one.
  if (serial && !serial->empty()) out.serial = std::move(*serial);
  out.label = TRY(record.optional_field(1, json::read_string)).value_or("");
  // The size is read as a floating-point number because the file may give a fraction, which the
  // stored record has no room for.
  out.size_gb = whole_gib(TRY(record.optional_field(2, json::read_f64)).value_or(0));
  out.registered_at = TRY(record.optional_field(3, json::read_string));
  out.rejected = TRY(record.optional_field(4, read_texts)).value_or(std::vector<std::string>{});
  return out;
}

// The file's text when it holds at most kMaxReferenceBytes; nothing when it cannot be read or
// is longer (read in pieces, so a file that grows meanwhile is cut off all the same).
std::optional<std::string> read_bounded(std::string_view path) {
  auto file = os().files().open(path, platform::OpenOptions{});
  if (!file) return std::nullopt;
  std::string text;
  std::array<std::byte, 64 * 1024> buffer{};
  for (;;) {
    auto n = (*file)->read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
    // The limit is checked after each piece, so at most one buffer beyond it is ever held. A file
    // of exactly kMaxReferenceBytes is still accepted.
    if (text.size() > kMaxReferenceBytes) return std::nullopt;
  }
}

std::optional<DiskRecord> reference_in(std::string_view folder) {
  auto text = read_bounded(winpath::join(folder, kReferenceFileName));
  if (!text || !text::valid_utf8(*text)) return std::nullopt;
  // A view is enough to skip leading byte order marks, which are not part of the JSON; it points
  // into `text`, which lives until the copy for parse_record is made.
  std::string_view rest = *text;
  while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  return parse_record(std::optional<std::string>(std::string(rest)), read_reference);
}

}  // namespace

// --- JSON forms ---

json::Read<DiskRecord> read_disk_record(const json::JsonIn& in) {
  // If a required field is missing or a value has the wrong type, the whole record fails, and
  // read_backup_disk then gives an empty DiskRecord, not a half-filled one.
  auto record = TRY(json::RecordIn::open(in, "DiskRecord", kDiskFields));
  DiskRecord out;
  out.serial = TRY(record.optional_field(0, json::read_string));
  out.label = TRY(record.field(1, json::read_string));
  out.size_gb = TRY(record.field(2, json::read_u64));
  out.registered_at = TRY(record.optional_field(3, json::read_string));
  auto rejected = TRY(record.optional_field(4, read_texts));
  if (rejected) out.rejected = std::move(*rejected);
  return out;
}

json::Read<CopyOptions> deserialize_copy_options(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "CopyOptions", kOptionFields));
  CopyOptions out;
  out.every_hours = TRY(record.field(0, json::read_u64));
  out.keep_days = TRY(record.field(1, json::read_u64));
  out.excluded = TRY(record.field(2, read_texts));
  return out;
}

json::Read<std::optional<CopyOptions>> parse_optional_copy_options(const json::JsonIn& in) {
  // null is a successful read without options, which a caller can tell apart from an error in a
  // malformed object.
  if (in.is_null()) return std::optional<CopyOptions>{};
  return std::optional<CopyOptions>(TRY(deserialize_copy_options(in)));
}

json::Read<CopyState> read_copy_state(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "CopyState", kStateFields, kStateFieldsBefore));
  CopyState out;
  out.last_ok = TRY(record.optional_field(0, json::read_string));
  out.last_attempt = TRY(record.optional_field(1, json::read_string));
  out.ok = TRY(record.field(2, json::read_bool));
  out.errors = TRY(record.field(3, json::read_u32));
  out.first_error = TRY(record.optional_field(4, json::read_string));
  out.disk = TRY(record.optional_field(5, json::read_string));
  out.copied_files = TRY(record.field(6, json::read_u64));
  out.copied_bytes = TRY(record.field(7, json::read_u64));
  out.moved_to_deleted = TRY(record.field(8, json::read_u64));
  out.bytes_in_copy = TRY(record.field(9, json::read_u64));
  out.duration_secs = TRY(record.field(10, json::read_u64));
  out.data_serial = TRY(record.optional_field(11, json::read_string));
  // A state without this field reads as 0 held back, so older records stay usable.
  out.held_back = TRY(record.optional_field(12, json::read_u64)).value_or(0);
  return out;
}

json::Read<MovesConfirmed> read_moves_confirmed(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "MovesConfirmed", kConfirmedFields));
  MovesConfirmed out;
  out.files = TRY(record.field(0, json::read_u64));
  out.data_serial = TRY(record.optional_field(1, json::read_string));
  return out;
}

Json disk_record_json(const DiskRecord& record) {
  Json out = Json::object();
  out["serial"] = optional_text(record.serial);
  out["label"] = record.label;
  out["sizeGb"] = record.size_gb;
  out["registeredAt"] = optional_text(record.registered_at);
  out["rejected"] = record.rejected;
  return out;
}

Json copy_options_json(const CopyOptions& options) {
  Json out = Json::object();
  out["everyHours"] = options.every_hours;
  out["keepDays"] = options.keep_days;
  out["excluded"] = options.excluded;
  return out;
}

// A key added here also needs its place in kStateFields and a line in read_copy_state, or the
// state just saved may not read back.
Json copy_state_json(const CopyState& state) {
  Json out = Json::object();
  out["lastOk"] = optional_text(state.last_ok);
  out["lastAttempt"] = optional_text(state.last_attempt);
  out["ok"] = state.ok;
  out["errors"] = state.errors;
  out["firstError"] = optional_text(state.first_error);
  out["disk"] = optional_text(state.disk);
  out["copiedFiles"] = state.copied_files;
  out["copiedBytes"] = state.copied_bytes;
  out["movedToDeleted"] = state.moved_to_deleted;
  out["bytesInCopy"] = state.bytes_in_copy;
  out["durationSecs"] = state.duration_secs;
  out["dataSerial"] = optional_text(state.data_serial);
  out["heldBack"] = state.held_back;
  return out;
}

// The key order is part of this form: clear_moves_confirmed compares the stored text character for
// character, and ordered_json writes keys in the order they are added here.
Json moves_confirmed_json(const MovesConfirmed& confirmed) {
  Json out = Json::object();
  out["files"] = confirmed.files;
  out["dataSerial"] = optional_text(confirmed.data_serial);
  return out;
}

// --- Stored records ---

DiskRecord load_backup_disk(db::Database& db) { return read_backup_disk(db).value_or(DiskRecord{}); }

// Gives the defaults even when the statement failed, so its result suits looking at the options;
// code that changes and saves them needs read_copy_options to notice the failure.
CopyOptions load_copy_options(db::Database& db) {
  return read_copy_options(db).value_or(CopyOptions{});
}

std::optional<CopyState> load_copy_state(db::Database& db) {
  // A failing statement looks the same here as a state that was never stored;
  // read_stored_copy_state keeps the two apart.
  return read_stored_copy_state(db).value_or(std::nullopt);
}

db::SqlResult<DiskRecord> read_backup_disk(db::Database& db) {
  // TRY passes a failing statement on before parse_record runs, so value_or covers only a missing
  // or unreadable value. The other readers below follow the same pattern.
  return parse_record(TRY(stored_text(db, kDiskRecordKey)), read_disk_record)
      .value_or(DiskRecord{});
}

db::SqlResult<CopyOptions> read_copy_options(db::Database& db) {
  return parse_record(TRY(stored_text(db, kCopyOptionsKey)), deserialize_copy_options)
      .value_or(CopyOptions{});
}

db::SqlResult<std::optional<CopyState>> read_stored_copy_state(db::Database& db) {
  return parse_record(TRY(stored_text(db, kCopyStateKey)), read_copy_state);
}

db::SqlResult<std::vector<std::string>> read_postponed_disks(db::Database& db) {
  return parse_record(TRY(stored_text(db, kPostponedKey)), read_texts)
      .value_or(std::vector<std::string>{});
}

db::SqlResult<std::vector<std::string>> read_recopy_files(db::Database& db) {
  return parse_record(TRY(stored_text(db, kRecopyKey)), read_texts)
      .value_or(std::vector<std::string>{});
}

db::SqlResult<std::optional<MovesConfirmed>> read_moves_confirmed(db::Database& db) {
  return parse_record(TRY(stored_text(db, kConfirmedKey)), read_moves_confirmed);
}

db::SqlResult<void> save_backup_disk(db::Database& db, const DiskRecord& record) {
  return save_json(db, kDiskRecordKey, disk_record_json(record));
}

db::SqlResult<void> save_copy_state(db::Database& db, const CopyState& state) {
  return save_json(db, kCopyStateKey, copy_state_json(state));
}

db::SqlResult<void> save_postponed_disks(db::Database& db, const std::vector<std::string>& serials) {
  return save_json(db, kPostponedKey, Json(serials));
}

db::SqlResult<void> save_recopy_files(db::Database& db, std::span<const std::string> paths) {
  // Beyond kMaxRecopyFiles the first paths stay and the rest are dropped without an error, which
  // makes the caller's order decide what is kept.
  const std::size_t kept = std::min(paths.size(), kMaxRecopyFiles);
  return save_json(db, kRecopyKey, Json(std::vector<std::string>(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(kept))));
}

// Reads the list, takes the repaired paths out and writes the rest back. These are separate
// statements with no transaction opened here, so a change made to the list between them would be
// overwritten.
db::SqlResult<void> remove_recopy_files(db::Database& db, std::span<const std::string> repaired) {
  if (repaired.empty()) return {};
  std::unordered_set<std::string> done;
  // Both sides are compared in lower case, so a repaired "C:\Fotos\A.jpg" also removes a listed
  // "c:\fotos\a.jpg", and every duplicate of it goes too.
  for (const std::string& path : repaired) done.insert(text::to_lower(path));
  // The checked reader matters here: with an empty fallback after a failed read, the paths still
  // waiting could be lost.
  std::vector<std::string> left = TRY(read_recopy_files(db));
  const std::size_t before = left.size();
  std::erase_if(left, [&](const std::string& path) { return done.contains(text::to_lower(path)); });
  // Without a match nothing is written. A stored value that does not read counts as an empty list,
  // so it also ends here and stays untouched.
  if (left.size() == before) return {};
  return save_recopy_files(db, left);
}

db::SqlResult<void> save_moves_confirmed(db::Database& db, const MovesConfirmed& confirmed) {
  return save_json(db, kConfirmedKey, moves_confirmed_json(confirmed));
}

db::SqlResult<void> clear_moves_confirmed(db::Database& db, const MovesConfirmed& used) {
  // The row goes only while it still holds the confirmation that was used. If 12 files were
  // confirmed and used, but 20 have been confirmed since, the texts differ, the newer row stays
  // and the call still succeeds.
  auto stmt = TRY(db.prepare("DELETE FROM ajustes WHERE clave = ?1 AND valor = ?2"));
  TRY(stmt.bind(1, kConfirmedKey));
  // These arguments must stay equal to those in save_json; any difference in the text would keep
  // the row from matching.
  TRY(stmt.bind(2, moves_confirmed_json(used).dump(-1, ' ', false, Json::error_handler_t::replace)));
  return stmt.run();
}

Result<void, std::string> save_copy_options(db::Database& db, const CopyOptions& options) {
  // Zero is refused before anything is written, so the options stored earlier remain in force.
  if (options.every_hours == 0 || options.keep_days == 0) {
    return fail(std::string(kOptionsMustBePositive));
  }
  if (auto saved = save_json(db, kCopyOptionsKey, copy_options_json(options)); !saved) {
    return fail(saved.error().text());
  }
  return {};
}

// Stores the bare mark without save_json, which would put JSON quotes around it. Calling it again
// only rewrites the same row.
db::SqlResult<void> save_reference_imported(db::Database& db) {
  auto stmt = TRY(db.prepare(
      "INSERT INTO ajustes (clave, valor) VALUES (?1, ?2) "
      "ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor"));
  TRY(stmt.bind(1, kReferenceImportedKey));
  TRY(stmt.bind(2, kImportedMark));
  return stmt.run();
}

db::SqlResult<bool> import_backup_disk_reference(db::Database& db, std::string_view folder) {
  // A disk record already present wins over the file, which is then not even opened.
  if (!TRY(read_backup_disk(db)).is_empty()) return false;
  auto mark = TRY(db.prepare("SELECT 1 FROM ajustes WHERE clave = ?1"));
  TRY(mark.bind(1, kReferenceImportedKey));
  // The mark outlives the disk record: once an import has been made, emptying the record later
  // does not bring the old disk back.
  if (TRY(mark.step())) return false;
  auto record = reference_in(folder);
  // No mark is set when the file is missing, too long or unreadable, so a later call tries again.
  if (!record) return false;
  // The record is saved before the mark. The other way round, a failure between the two could
  // leave the mark alone, and the import would never be tried again.
  TRY(save_backup_disk(db, *record));
  TRY(save_reference_imported(db));
  return true;
}

}  // namespace quib::disk_backup
