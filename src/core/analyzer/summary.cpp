// The running totals, the heaviest-folder selection (a max-heap that only opens the folders it
// breaks down), and the summary's JSON text.
#include "core/analyzer/summary.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <queue>

#include "base/win_path.h"

namespace quib::analyzer {
namespace {

using Json = nlohmann::ordered_json;

// The keys of each record, in the order they are written.
constexpr std::array<std::string_view, kCategoryCount> kCategoryFields = {
    "photos", "videos", "documents", "programs", "system", "junk", "other", "quibTrash"};
// The position of a name is the index read_recoverable asks for, while analysis_summary_json
// spells the same names out itself: a renamed or moved key has to change in all three places.
constexpr std::array<std::string_view, 5> kRecoverableFields = {"total", "recycleBin", "temp",
                                                                "screenshots", "downloads"};
constexpr std::array<std::string_view, 3> kChangesFields = {"added", "updated", "removed"};
constexpr std::array<std::string_view, 4> kDriveFields = {"drive", "files", "indexedBytes",
                                                          "categories"};
constexpr std::array<std::string_view, 2> kFolderFields = {"path", "bytes"};
// read_summary takes these by index, 0 for "id" to 11 for "changes", so a key put in the middle
// shifts the index of those after it.
constexpr std::array<std::string_view, 12> kSummaryFields = {"id",
                                                             "startedAt",
                                                             "finishedAt",
                                                             "durationMs",
                                                             "files",
                                                             "indexedBytes",
                                                             "drives",
                                                             "categories",
                                                             "heaviestFolders",
                                                             "recoverable",
                                                             "unreadableFolders",
                                                             "changes"};

// A heavy folder of these kinds may be replaced by its subfolders.
bool broken_down(FolderKind kind) {
  // With no default case, a compiler that checks enum switches can point here when a kind is
  // added; a kind not named here falls through to false and is listed whole.
  switch (kind) {
    case FolderKind::Plain:
    case FolderKind::Programs:
    case FolderKind::Captures:
    case FolderKind::Downloads:
    case FolderKind::Albums:
      return true;
    case FolderKind::Windows:
    case FolderKind::RecycleBin:
    case FolderKind::Junk:
    case FolderKind::ComponentStore:
    case FolderKind::QuibTrash:
      break;
  }
  return false;
}

// The share of a folder's total that its largest subfolder must reach: of 100 bytes, a subfolder
// of 60 opens the folder and one of 59 leaves it whole.
constexpr double kBreakDownShare = 0.6;

// The components a path is ordered by: its prefix, then its names, in their own spelling.
std::vector<std::string> ordering_components(std::string_view path) {
  // Whole paths would sort differently, because a space comes before the backslash: as text "C:\a
  // b" precedes "C:\a\z", but by components "a" precedes "a b", so "C:\a\z" comes first.
  winpath::PathParts parts = winpath::split(path);
  std::vector<std::string> out;
  out.reserve(parts.components.size() + 1);
  out.push_back(std::move(parts.prefix));
  for (auto& name : parts.components) out.push_back(std::move(name));
  return out;
}

// A node of the tree that build_analysis_summary rebuilds from flat paths. `path` points at a key
// of folder_kinds, so that map must outlive the node; `children` holds positions in the same
// vector of folders, which stay right when the vector moves.
struct Folder {
  const std::string* path = nullptr;
  FolderKind kind = FolderKind::Plain;
  std::uint64_t total = 0;
  std::vector<std::size_t> children;
};

Json category_json(const CategoryTotals& totals) {
  Json out = Json::object();
  for (std::size_t i = 0; i < kCategoryCount; ++i) out[std::string(kCategoryFields[i])] = totals[i];
  return out;
}

// The folder that holds the item, as the walk listed it: a name that Win32 reading would change
// is walked by a \\?\ path, and the folders above it by their plain ones.
std::optional<std::string> folder_of(std::string_view path) {
  // Both the byte totals and the tree links look folders up by this text, so it must be spelled as
  // record_folder received it, or the lookup misses.
  auto parent = winpath::parent(path);
  if (!parent) return std::nullopt;
  return winpath::plain_when_same(*parent);
}

}  // namespace

SummaryBuilder start_summary(std::span<const AnalysisRoot> roots) {
  SummaryBuilder builder;
  for (const AnalysisRoot& root : roots) {
    // Both lists grow together, so position i in each is root index i, the number a WalkedFile
    // carries in root_index.
    builder.drives.push_back(DriveSummary{root.letter, 0, 0, {}});
    builder.drive_roots.push_back(root.path);
  }
  return builder;
}

void record_folder(SummaryBuilder& builder, std::string path, FolderKind kind) {
  // A path recorded twice keeps the kind given last and still has one entry.
  builder.folder_kinds.insert_or_assign(std::move(path), kind);
}

namespace {

// Whether winpath::parent(path) is `folder`, itself the parent of an earlier path, known without
// parsing: `folder` is a drive's root ("D:\") or a folder below one, and `path` is it followed by
// one separator (none after the root) and one name that is neither "." nor "..".
bool continues_folder(std::string_view folder, std::string_view path) {
  if (folder.size() < 3 || !(folder[1] == ':' && winpath::is_separator(folder[2])) ||
      !((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')) ||
      !path.starts_with(folder)) {
    return false;
  }
  std::string_view name = path.substr(folder.size());
  // A root already ends in its separator, but a deeper folder needs one next: after "D:\a", the
  // path "D:\a\b.txt" leaves "b.txt", while "D:\ab.txt" is refused because "b" is no separator.
  if (folder.size() > 3) {
    if (name.empty() || !winpath::is_separator(name.front())) return false;
    name.remove_prefix(1);
  }
  if (name.empty() || name == "." || name == "..") return false;
  // A separator left in the name means the file lies deeper, in a subfolder of `folder`.
  return std::none_of(name.begin(), name.end(), winpath::is_separator);
}

}  // namespace

// Adds one file to the run, drive, category and recoverable totals, then to the bytes of the
// folder directly holding it. Ancestors get nothing here; build_analysis_summary spreads the bytes
// upwards once, at the end, so the cost per file does not grow with its depth.
void add_file_to_summary(SummaryBuilder& builder, const WalkedFile& file) {
  const std::uint64_t s = file.counted_bytes;
  ++builder.files;
  builder.bytes += s;
  // at() throws for a root index that start_summary made no entry for.
  DriveSummary& drive = builder.drives.at(file.root_index);
  ++drive.files;
  drive.indexed_bytes += s;
  drive.categories[static_cast<std::size_t>(file.category)] += s;
  // The total grows with exactly one of the four parts, so it stays equal to their sum.
  if (file.bucket) {
    builder.recoverable.total += s;
    switch (*file.bucket) {
      case RecoverableBucket::RecycleBin:
        builder.recoverable.recycle_bin += s;
        break;
      case RecoverableBucket::Temp:
        builder.recoverable.temp += s;
        break;
      case RecoverableBucket::Screenshots:
        builder.recoverable.screenshots += s;
        break;
      case RecoverableBucket::Downloads:
        builder.recoverable.downloads += s;
        break;
    }
  }
  // The file has been counted by now; only its bytes are missing. Leaving here keeps folders
  // without counted bytes out of folder_bytes and spares the path parse.
  if (s == 0) return;
  if (builder.last_folder_bytes != nullptr && continues_folder(builder.last_folder, file.path)) {
    *builder.last_folder_bytes += s;
    return;
  }
  auto parent = folder_of(file.path);
  if (!parent) return;
  // The copy has to come before the next line, which moves the text out of `parent` into the map's
  // key.
  builder.last_folder = *parent;
  // Growth of an unordered_map does not move its elements, so this pointer holds while later
  // folders are inserted. Erasing the entry or replacing the map would leave it dangling.
  builder.last_folder_bytes = &builder.folder_bytes[std::move(*parent)];
  *builder.last_folder_bytes += s;
}

// Takes the builder by value because it empties it: the drives are moved into the result, so
// whatever reads them has to run before that move.
AnalysisSummary finish_analysis_summary(SummaryBuilder builder, SummaryTimes times,
                                        IndexChanges changes) {
  AnalysisSummary summary;
  summary.id = times.id;
  summary.started_at = std::move(times.started_at);
  summary.finished_at = std::move(times.finished_at);
  summary.duration_ms = times.duration_ms;
  summary.files = builder.files;
  summary.indexed_bytes = builder.bytes;
  // Categories are kept per drive while files arrive and summed across drives just here.
  for (const DriveSummary& drive : builder.drives) {
    for (std::size_t i = 0; i < kCategoryCount; ++i) summary.categories[i] += drive.categories[i];
  }
  summary.heaviest_folders =
      build_analysis_summary(builder.folder_kinds, builder.folder_bytes, builder.drive_roots, 10);
  summary.drives = std::move(builder.drives);
  summary.recoverable = builder.recoverable;
  summary.unreadable_folders = builder.unreadable_folders;
  summary.changes = changes;
  return summary;
}

// Rebuilds the folder tree, sums each subtree, then takes folders from a heap, opening some of
// them. Say a root holds A with 100 bytes (X 70, Y 20, 10 in its own files) and B with 50 whose
// largest subfolder has 20, all Plain, X and Y without subfolders. A opens since 70 reaches 60; B
// stays whole since 20 is below 30. The result is X 70, B 50, Y 20, and A's own 10 bytes appear
// nowhere.
std::vector<FolderSize> build_analysis_summary(
    const std::unordered_map<std::string, FolderKind>& folder_kinds,
    const std::unordered_map<std::string, std::uint64_t>& folder_bytes,
    std::span<const std::string> drive_roots, std::size_t limit) {
  // 1. Every listed folder with a total of 0.
  std::vector<Folder> folders;
  folders.reserve(folder_kinds.size());
  // The keys are views of folder_kinds' own strings, which stay put as long as that map is not
  // changed.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(folder_kinds.size());
  for (const auto& [path, kind] : folder_kinds) {
    index.emplace(path, folders.size());
    folders.push_back(Folder{&path, kind, 0, {}});
  }
  // 2. Each folder's direct bytes climb to every listed ancestor.
  for (const auto& [path, bytes] : folder_bytes) {
    std::string level = path;
    // 5 bytes directly in "D:\a\b" add 5 to "D:\a\b", "D:\a" and "D:\". The climb ends at the
    // first folder that is not listed, so nothing above such a gap receives them.
    for (;;) {
      auto found = index.find(level);
      if (found == index.end()) break;
      folders[found->second].total += bytes;
      auto parent = folder_of(level);
      // A path that is its own parent would keep the loop going forever.
      if (!parent || *parent == level) break;
      level = std::move(*parent);
    }
  }
  // 3. Children of listed parents.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto parent = folder_of(*folders[i].path);
    if (!parent) continue;
    // A folder must not become its own child: opening it would push it back onto the heap without
    // end.
    if (auto found = index.find(*parent); found != index.end() && found->second != i) {
      folders[found->second].children.push_back(i);
    }
  }
  // 4-5. The candidates, heaviest first; equal totals by the greater path.
  auto lighter = [&folders](std::size_t a, std::size_t b) {
    if (folders[a].total != folders[b].total) return folders[a].total < folders[b].total;
    return ordering_components(*folders[a].path) < ordering_components(*folders[b].path);
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(lighter)> candidates(lighter);
  for (const std::string& root : drive_roots) {
    // The root itself is never a candidate, just its subfolders. A root that was not listed adds
    // none.
    auto found = index.find(root);
    if (found == index.end()) continue;
    for (std::size_t child : folders[found->second].children) candidates.push(child);
  }
  std::vector<FolderSize> result;
  while (result.size() < limit && !candidates.empty()) {
    const std::size_t top = candidates.top();
    candidates.pop();
    const Folder& folder = folders[top];
    // The top is the heaviest left, so a total of 0 means the rest are 0 too. This also keeps
    // empty folders from the share test below, where 0 >= 0.6 × 0 would hold.
    if (folder.total == 0) break;
    if (broken_down(folder.kind)) {
      std::uint64_t largest = 0;
      for (std::size_t child : folder.children) largest = std::max(largest, folders[child].total);
      // A folder without subfolders has `largest` 0 and a total above 0, so it fails the test and
      // is listed whole.
      if (static_cast<double>(largest) >= kBreakDownShare * static_cast<double>(folder.total)) {
        // An opened folder takes no place in the limit. Its subfolders' bytes all climbed through
        // it, so none weighs more than it did and the result still runs from largest to smallest.
        for (std::size_t child : folder.children) candidates.push(child);
        continue;
      }
    }
    result.push_back(FolderSize{*folder.path, folder.total});
  }
  return result;
}

// ordered_json writes keys in the order they are first assigned, so the order of these statements
// is the order of the text. Each key must match the field tables above, which
// read_analysis_summary requires.
std::string analysis_summary_json(const AnalysisSummary& summary) {
  Json out = Json::object();
  out["id"] = summary.id;
  out["startedAt"] = summary.started_at;
  out["finishedAt"] = summary.finished_at;
  out["durationMs"] = summary.duration_ms;
  out["files"] = summary.files;
  out["indexedBytes"] = summary.indexed_bytes;
  Json drives = Json::array();
  for (const DriveSummary& drive : summary.drives) {
    Json d = Json::object();
    d["drive"] = drive.drive;
    d["files"] = drive.files;
    d["indexedBytes"] = drive.indexed_bytes;
    d["categories"] = category_json(drive.categories);
    drives.push_back(std::move(d));
  }
  out["drives"] = std::move(drives);
  out["categories"] = category_json(summary.categories);
  Json heaviest = Json::array();
  for (const FolderSize& folder : summary.heaviest_folders) {
    Json f = Json::object();
    f["path"] = folder.path;
    f["bytes"] = folder.bytes;
    heaviest.push_back(std::move(f));
  }
  out["heaviestFolders"] = std::move(heaviest);
  Json recoverable = Json::object();
  recoverable["total"] = summary.recoverable.total;
  recoverable["recycleBin"] = summary.recoverable.recycle_bin;
  recoverable["temp"] = summary.recoverable.temp;
  recoverable["screenshots"] = summary.recoverable.screenshots;
  recoverable["downloads"] = summary.recoverable.downloads;
  out["recoverable"] = std::move(recoverable);
  out["unreadableFolders"] = summary.unreadable_folders;
  Json changes = Json::object();
  changes["added"] = summary.changes.added;
  changes["updated"] = summary.changes.updated;
  changes["removed"] = summary.changes.removed;
  out["changes"] = std::move(changes);
  // An indent of -1 keeps the text on one line, and false leaves non-ASCII letters as they are.
  // The default error handler would throw on invalid UTF-8, which a folder's path could otherwise
  // bring about.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

using json::JsonIn;
using json::Read;
using json::RecordIn;

// Uses the same table and index as category_json, so a category's bytes return to the slot they
// were written from.
Read<CategoryTotals> read_categories(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "CategoryTotals", kCategoryFields));
  CategoryTotals out{};
  for (std::size_t i = 0; i < kCategoryCount; ++i) out[i] = TRY(record.field(i, json::read_u64));
  return out;
}

Read<Recoverable> read_recoverable(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "Recoverable", kRecoverableFields));
  // The values fill Recoverable by position, so their order must follow the struct's members:
  // swapping two of those, all 64-bit counts, would still compile and mix up the numbers. A braced
  // list is evaluated left to right, so fields are read in table order.
  return Recoverable{TRY(record.field(0, json::read_u64)), TRY(record.field(1, json::read_u64)),
                     TRY(record.field(2, json::read_u64)), TRY(record.field(3, json::read_u64)),
                     TRY(record.field(4, json::read_u64))};
}

Read<IndexChanges> read_changes(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "IndexChanges", kChangesFields));
  // Filled by position as well: added, updated, removed.
  return IndexChanges{TRY(record.field(0, json::read_u64)), TRY(record.field(1, json::read_u64)),
                      TRY(record.field(2, json::read_u64))};
}

Read<DriveSummary> read_drive(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "DriveSummary", kDriveFields));
  // The categories are a nested record, so their reader is passed where the plain fields pass a
  // number or text reader.
  return DriveSummary{TRY(record.field(0, json::read_string)), TRY(record.field(1, json::read_u64)),
                      TRY(record.field(2, json::read_u64)), TRY(record.field(3, read_categories))};
}

Read<FolderSize> read_folder(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "FolderSize", kFolderFields));
  return FolderSize{TRY(record.field(0, json::read_string)), TRY(record.field(1, json::read_u64))};
}

Read<AnalysisSummary> read_summary(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "AnalysisSummary", kSummaryFields));
  AnalysisSummary out;
  // The id is the one signed number in the record; the counts are read as unsigned.
  out.id = TRY(record.field(0, json::read_i64));
  out.started_at = TRY(record.field(1, json::read_string));
  out.finished_at = TRY(record.field(2, json::read_string));
  out.duration_ms = TRY(record.field(3, json::read_u64));
  out.files = TRY(record.field(4, json::read_u64));
  out.indexed_bytes = TRY(record.field(5, json::read_u64));
  out.drives = TRY(record.field(6, json::list_of<DriveSummary, read_drive>));
  out.categories = TRY(record.field(7, read_categories));
  out.heaviest_folders = TRY(record.field(8, json::list_of<FolderSize, read_folder>));
  out.recoverable = TRY(record.field(9, read_recoverable));
  out.unreadable_folders = TRY(record.field(10, json::read_u64));
  out.changes = TRY(record.field(11, read_changes));
  return out;
}

}  // namespace

// The result holds its own strings and lists, so nothing in it depends on `doc` once this returns.
json::Read<AnalysisSummary> read_analysis_summary(std::string_view text) {
  auto doc = TRY(json::JsonDoc::parse(text));
  return read_summary(JsonIn(doc));
}

// Keeps two outcomes apart: a SQLite failure is returned as an error, while a missing, non-text or
// unreadable summary is an ordinary empty result.
db::SqlResult<std::optional<AnalysisSummary>> load_last_analysis_summary(db::Database& db) {
  constexpr int kTextColumn = 3;
  // One row is looked at. If the newest has no readable summary, the answer is none, not the
  // summary of an older row.
  auto stmt = TRY(db.prepare("SELECT resumen FROM analisis ORDER BY id DESC LIMIT 1"));
  if (!TRY(stmt.step())) return std::optional<AnalysisSummary>{};
  // 3 is SQLite's type code for text; a NULL column, or one holding a number or blob, ends here.
  if (stmt.column_type(0) != kTextColumn) return std::optional<AnalysisSummary>{};
  auto text = stmt.column_text(0);
  if (!text) return std::optional<AnalysisSummary>{};
  auto summary = read_analysis_summary(*text);
  // The reason for the refusal is dropped, so a caller cannot tell unreadable text from an empty
  // table.
  if (!summary) return std::optional<AnalysisSummary>{};
  return std::optional<AnalysisSummary>(std::move(*summary));
}

// Fills in a row that must already exist: for an id with no row, SQLite's UPDATE changes nothing
// and raises no error.
db::SqlResult<void> save_analysis_summary(db::Database& db, std::string_view summary_json,
                                          std::uint64_t unreadable_folders, std::int64_t id) {
  auto stmt =
      TRY(db.prepare("UPDATE analisis SET resumen = ?1, carpetas_sin_leer = ?2 WHERE id = ?3"));
  TRY(stmt.bind(1, summary_json));
  // SQLite integers are signed 64-bit, hence the cast.
  TRY(stmt.bind(2, static_cast<std::int64_t>(unreadable_folders)));
  TRY(stmt.bind(3, id));
  return stmt.run();
}

}  // namespace quib::analyzer
