// The duplicate search reads candidates from the index only: the disk is touched for the
// metadata of each candidate and for the hashes that are not stored yet. Hashes go back into
// archivos in short transactions of a bounded count and age, so that a search costs a few
// flushes of the write-ahead log instead of one per hash, an analysis writing the index
// meanwhile waits a moment at most, and a search cut short keeps nearly all it learnt.
#include "core/duplicates/duplicates.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "base/time_text.h"
#include "core/duplicates/keep_rules.h"
#include "core/duplicates/run_counts.h"
#include "core/hash/blake3_hash.h"
#include "core/paths/guard.h"
#include "core/settings/settings_store.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace quib::duplicates {

using Json = nlohmann::ordered_json;

namespace {

// Files read and hashed side by side, at most.
constexpr unsigned kHashThreads = 4;

// One indexed file that may be a copy: its row, what the disk says of it now and its rank.
struct Candidate {
  std::int64_t id = 0;
  std::uint64_t size = 0;
  std::string path;
  std::optional<std::string> hash;
  std::optional<std::string> partial;
  platform::FileTime modified{};
  KeepRank rank;
};

struct Row {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::string> hash;
  std::optional<std::string> partial;
};

struct SizeRows {
  std::int64_t size = 0;
  std::vector<Row> rows;
};

// The rows of every size of at least kMinDuplicateSize that two or more rows share, in one
// query: sizes ascending, and within a size in row order, as the index on the size gives them.
// The whole reading ends before any file is looked at, so no read lasts while the disk is.
db::SqlResult<std::vector<SizeRows>> rows_of_repeated_sizes(db::Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT tamano, id, ruta, hash, hash_parcial FROM archivos WHERE en_la_nube = 0 AND "
      "tamano IN (SELECT tamano FROM archivos WHERE tamano >= ?1 AND en_la_nube = 0 GROUP BY "
      "tamano HAVING COUNT(*) > 1) ORDER BY tamano, id"));
  TRY(stmt.bind(1, kMinDuplicateSize));
  std::vector<SizeRows> out;
  while (TRY(stmt.step())) {
    const std::int64_t size = TRY(stmt.column_int64(0));
    if (out.empty() || out.back().size != size) out.push_back(SizeRows{size, {}});
    out.back().rows.push_back(Row{TRY(stmt.column_int64(1)), TRY(stmt.column_text(2)),
                                  TRY(stmt.column_optional_text(3)),
                                  TRY(stmt.column_optional_text(4))});
  }
  return out;
}

// What the disk says now of the file a row names, links followed: nothing when it cannot be
// read. Its own attributes are read first, and only a link (a junction or symbolic link at the
// path itself) is read again through to what it leads to. A cloud placeholder, at the path or
// behind its link, is never read: reading it would download it.
std::optional<platform::FileStat> present_file(std::string_view path) {
  auto own = os().files().stat(path, platform::Follow::NoLinks);
  if (!own || own->is_cloud_placeholder()) return std::nullopt;
  if (!own->is_name_surrogate()) return std::move(*own);
  auto followed = os().files().stat(path, platform::Follow::Links);
  if (!followed || followed->is_cloud_placeholder()) return std::nullopt;
  return std::move(*followed);
}

// The rows that stand for a file of this very size inside the scope, one per file: two paths of
// one file (a hard link, a folder reached twice) keep the path of the strictly better rank, the
// first met on a tie.
std::vector<Candidate> candidates_of(std::vector<Row> rows, std::uint64_t size,
                                     const SearchScope& scope) {
  std::vector<Candidate> out;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::size_t> seen;
  for (Row& row : rows) {
    if (!is_under_any_folder(scope.folders, row.path)) continue;
    // A file that became a cloud placeholder since the analysis is left out too: its own
    // attributes decide, not the row's flag.
    auto stat = present_file(row.path);
    if (!stat || stat->size != size) continue;
    Candidate candidate{row.id,           size,           std::move(row.path), std::move(row.hash),
                        std::move(row.partial), stat->modified, {}};
    candidate.rank = keep_priority(scope, candidate.path);
    auto identity = paths::file_identity(candidate.path);
    if (!identity) {
      out.push_back(std::move(candidate));
      continue;
    }
    const auto key = std::make_pair(identity->volume_serial, identity->file_index);
    if (auto it = seen.find(key); it != seen.end()) {
      if (candidate.rank.rank < out[it->second].rank.rank) out[it->second] = std::move(candidate);
      continue;
    }
    seen.emplace(key, out.size());
    out.push_back(std::move(candidate));
  }
  return out;
}

// The candidates split by equal key, each part in the candidates' order, parts in the order of
// their first member.
template <class Key>
std::vector<std::vector<Candidate*>> group_by(std::span<Candidate* const> members, Key key) {
  std::vector<std::vector<Candidate*>> groups;
  std::map<std::string, std::size_t> index;
  for (Candidate* member : members) {
    const std::optional<std::string>& value = key(*member);
    if (!value) continue;
    auto [it, added] = index.emplace(*value, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(member);
  }
  return groups;
}

// Hashes computed but not yet in archivos. A hash cache can always be computed again, so they
// wait in memory until 256 of them are waiting or the oldest has waited 250 ms of the platform's
// monotonic clock, and go in one write transaction; the file reads between two writes hold no
// lock.
class PendingHashes {
 public:
  enum class Column { Partial, Whole };

  explicit PendingHashes(db::Database& db) : db_(db) {}

  db::SqlResult<void> add(std::int64_t id, Column column, std::string hex) {
    const auto now = os().clock().monotonic();
    if (waiting_.empty()) oldest_ = now;
    waiting_.push_back(Waiting{id, column, std::move(hex)});
    if (waiting_.size() >= kHashBatchCount || now - oldest_ >= kHashBatchAge) return flush();
    return {};
  }

  // Writes every waiting hash in one transaction. A failing update ends the writing: the hashes
  // before it are committed all the same, and its error is returned.
  db::SqlResult<void> flush() {
    if (waiting_.empty()) return {};
    std::vector<Waiting> batch = std::move(waiting_);
    waiting_.clear();
    auto transaction = TRY(db::Transaction::begin(db_, db::TransactionKind::Immediate));
    std::optional<SqliteError> failure;
    for (const Waiting& hash : batch) {
      auto stored = store(hash);
      if (!stored) {
        failure = std::move(stored).error();
        break;
      }
    }
    TRY(transaction.commit());
    if (failure) return tl::make_unexpected(std::move(*failure));
    return {};
  }

 private:
  static constexpr std::size_t kHashBatchCount = 256;
  static constexpr auto kHashBatchAge = std::chrono::milliseconds(250);

  struct Waiting {
    std::int64_t id = 0;
    Column column = Column::Partial;
    std::string hex;
  };

  db::SqlResult<void> store(const Waiting& hash) {
    auto stmt = TRY(db_.prepare(hash.column == Column::Partial
                                    ? db::Sql("UPDATE archivos SET hash_parcial = ?1 WHERE id = ?2")
                                    : db::Sql("UPDATE archivos SET hash = ?1 WHERE id = ?2")));
    TRY(stmt.bind(1, hash.hex));
    TRY(stmt.bind(2, hash.id));
    return stmt.run();
  }

  db::Database& db_;
  std::vector<Waiting> waiting_;
  std::chrono::steady_clock::time_point oldest_{};
};

DuplicateGroup make_group(std::span<Candidate* const> members, std::uint64_t size) {
  std::vector<CopyToOrder> copies;
  copies.reserve(members.size());
  for (const Candidate* member : members) {
    copies.push_back(CopyToOrder{member->path, member->modified, member->rank});
  }
  sort_in_keep_order(copies);
  DuplicateGroup group;
  group.id = *members.front()->hash;
  group.size = size;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    DuplicateFile file;
    file.path = copies[i].path;
    file.modified = file_time_text(*copies[i].modified);
    file.keep = i == 0;
    if (i == 0) file.why = std::string(copies[i].rank.reason);
    group.files.push_back(std::move(file));
  }
  group.recoverable = (copies.size() - 1) * size;
  group.risky = is_risky(copies);
  group.is_auto = is_auto(copies);
  return group;
}

// Digests of the files named by `paths`, several files at a time: reading a file and hashing
// it each keep one processor busy, so a few files go side by side. Each result is the digest or
// nothing when the file could not be read. The calling thread works too, and works alone when
// no other thread can be started.
std::vector<std::optional<std::string>> digests_of(std::span<const std::string* const> paths,
                                                   DigestSpan span) {
  std::vector<std::optional<std::string>> out(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= paths.size()) return;
      if (auto digest = blake3_file_digest(*paths[k], span)) out[k] = std::move(*digest);
    }
  };
  // Threads beside the calling one; a processor count of 0 (unknown) counts as one.
  const std::size_t workers = std::min<std::size_t>(
      std::clamp(platform::processor_count(), 1u, kHashThreads), paths.size());
  const std::size_t helpers = workers > 0 ? workers - 1 : 0;
  std::vector<std::jthread> pool;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already started and this one share the work
    }
  }
  work();
  return out;
}

// Computes the digests the candidates lack and keeps each one found, in the candidates' order,
// for archivos; a candidate whose file cannot be read keeps none and takes no further part.
db::SqlResult<void> store_digests(PendingHashes& pending, std::span<Candidate* const> members,
                                  DigestSpan span, DuplicateReport& report) {
  std::vector<const std::string*> paths;
  paths.reserve(members.size());
  for (const Candidate* member : members) paths.push_back(&member->path);
  auto digests = digests_of(paths, span);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!digests[i]) continue;
    Candidate& member = *members[i];
    if (span == DigestSpan::FirstBlock) {
      member.partial = *digests[i];
      report.hashed_bytes += kDigestBlock;
      TRY(pending.add(member.id, PendingHashes::Column::Partial, std::move(*digests[i])));
    } else {
      member.hash = *digests[i];
      report.hashed_bytes += member.size;
      TRY(pending.add(member.id, PendingHashes::Column::Whole, std::move(*digests[i])));
    }
  }
  return {};
}

// The candidates of one size that the index holds for files of that size.
struct SizeCandidates {
  std::uint64_t size = 0;
  std::vector<Candidate> candidates;
};

// The groups of every size: partial hashes for every candidate, whole hashes only where a
// partial hash is shared within a size. The hashes of all sizes are computed together, and the
// groups come out size by size in the order of `sizes`.
db::SqlResult<void> search_sizes(PendingHashes& pending, std::vector<SizeCandidates>& sizes,
                                 DuplicateReport& report) {
  std::vector<Candidate*> unhashed;
  for (SizeCandidates& set : sizes) {
    for (Candidate& candidate : set.candidates) {
      if (!candidate.partial) unhashed.push_back(&candidate);
    }
  }
  TRY(store_digests(pending, unhashed, DigestSpan::FirstBlock, report));

  // Per size, the candidates that share their first block with another.
  std::vector<std::vector<std::vector<Candidate*>>> same_starts;
  std::vector<Candidate*> unhashed_whole;
  for (SizeCandidates& set : sizes) {
    std::vector<Candidate*> hashed;
    for (Candidate& candidate : set.candidates) {
      if (candidate.partial) hashed.push_back(&candidate);
    }
    auto& groups = same_starts.emplace_back();
    for (auto& same_start :
         group_by(hashed, [](const Candidate& c) -> const auto& { return c.partial; })) {
      if (same_start.size() < 2) continue;
      for (Candidate* member : same_start) {
        if (!member->hash) unhashed_whole.push_back(member);
      }
      groups.push_back(std::move(same_start));
    }
  }
  TRY(store_digests(pending, unhashed_whole, DigestSpan::WholeFile, report));

  for (std::size_t i = 0; i < sizes.size(); ++i) {
    for (auto& same_start : same_starts[i]) {
      std::vector<Candidate*> whole;
      for (Candidate* member : same_start) {
        if (member->hash) whole.push_back(member);
      }
      for (auto& same :
           group_by(whole, [](const Candidate& c) -> const auto& { return c.hash; })) {
        if (same.size() >= 2) report.groups.push_back(make_group(same, sizes[i].size));
      }
    }
  }
  return {};
}

Json file_json(const DuplicateFile& file) {
  Json out = Json::object();
  out["path"] = file.path;
  out["modified"] = file.modified ? Json(*file.modified) : Json(nullptr);
  out["keep"] = file.keep;
  out["why"] = file.why ? Json(*file.why) : Json(nullptr);
  return out;
}

Json group_json(const DuplicateGroup& group) {
  Json out = Json::object();
  out["id"] = group.id;
  out["size"] = group.size;
  Json files = Json::array();
  for (const DuplicateFile& file : group.files) files.push_back(file_json(file));
  out["files"] = std::move(files);
  out["recoverable"] = group.recoverable;
  out["risky"] = group.risky;
  out["auto"] = group.is_auto;
  return out;
}

using json::JsonIn;
using json::Read;
using json::RecordIn;

constexpr std::array<std::string_view, 4> kFileFields{"path", "modified", "keep", "why"};
constexpr std::array<std::string_view, 6> kGroupFields{"id",          "size",  "files",
                                                       "recoverable", "risky", "auto"};
constexpr std::array<std::string_view, 6> kReportFields{
    "groups", "totalRecoverable", "candidates", "hashedBytes", "durationMs", "at"};

Read<DuplicateFile> read_file(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "DuplicateFile", kFileFields));
  DuplicateFile out;
  out.path = TRY(record.field(0, json::read_string));
  out.modified = TRY(record.optional_field(1, json::read_string));
  out.keep = TRY(record.field(2, json::read_bool));
  out.why = TRY(record.optional_field(3, json::read_string));
  return out;
}

Read<DuplicateGroup> read_group(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "DuplicateGroup", kGroupFields));
  DuplicateGroup out;
  out.id = TRY(record.field(0, json::read_string));
  out.size = TRY(record.field(1, json::read_u64));
  out.files = TRY(record.field(2, json::list_of<DuplicateFile, read_file>));
  out.recoverable = TRY(record.field(3, json::read_u64));
  out.risky = TRY(record.optional_field(4, json::read_bool)).value_or(false);
  out.is_auto = TRY(record.optional_field(5, json::read_bool)).value_or(false);
  return out;
}

Read<DuplicateReport> read_report(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "DuplicateReport", kReportFields));
  DuplicateReport out;
  out.groups = TRY(record.field(0, json::list_of<DuplicateGroup, read_group>));
  out.total_recoverable = TRY(record.field(1, json::read_u64));
  out.candidates = TRY(record.field(2, json::read_u64));
  out.hashed_bytes = TRY(record.field(3, json::read_u64));
  out.duration_ms = TRY(record.field(4, json::read_u64));
  out.at = TRY(record.field(5, json::read_string));
  return out;
}

constexpr std::array<std::string_view, 3> kSummaryFields{"at", "total", "groups"};

// The summary through the strict reader: a repeated key, a time that is no text or a total that
// is no non-negative whole number fails the read. The group count is not needed.
Read<DuplicatesSummary> read_summary(std::string_view text) {
  auto doc = TRY(json::JsonDoc::parse(text));
  auto record = TRY(RecordIn::open(JsonIn(doc), "DuplicatesSummary", kSummaryFields));
  DuplicatesSummary out;
  out.at = TRY(record.field(0, json::read_string));
  out.total = TRY(record.field(1, json::read_u64));
  return out;
}

}  // namespace

db::SqlResult<DuplicateReport> find_duplicates(db::Database& db, const SearchScope& scope) {
  auto& clock = os().clock();
  const auto started = clock.monotonic();
  DuplicateReport report;
  PendingHashes pending(db);
  auto search_all = [&]() -> db::SqlResult<void> {
    std::vector<SizeCandidates> sizes;
    for (SizeRows& set : TRY(rows_of_repeated_sizes(db))) {
      const auto size = static_cast<std::uint64_t>(set.size);
      auto candidates = candidates_of(std::move(set.rows), size, scope);
      if (candidates.size() < 2) continue;
      report.candidates += candidates.size();
      sizes.push_back(SizeCandidates{size, std::move(candidates)});
    }
    TRY(search_sizes(pending, sizes, report));
    return pending.flush();
  };
  if (auto searched = search_all(); !searched) {
    // The hashes found before the failure are kept all the same.
    (void)pending.flush();
    return tl::make_unexpected(std::move(searched).error());
  }
  std::stable_sort(report.groups.begin(), report.groups.end(),
                   [](const DuplicateGroup& a, const DuplicateGroup& b) {
                     return a.recoverable > b.recoverable;
                   });
  for (const DuplicateGroup& group : report.groups) report.total_recoverable += group.recoverable;
  report.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - started).count());
  report.at = format_rfc3339_utc(clock.now());
  save_duplicate_summary(db, report);
  return report;
}

std::string duplicate_report_json(const DuplicateReport& report) {
  Json out = Json::object();
  Json groups = Json::array();
  for (const DuplicateGroup& group : report.groups) groups.push_back(group_json(group));
  out["groups"] = std::move(groups);
  out["totalRecoverable"] = report.total_recoverable;
  out["candidates"] = report.candidates;
  out["hashedBytes"] = report.hashed_bytes;
  out["durationMs"] = report.duration_ms;
  out["at"] = report.at;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

json::Read<DuplicateReport> read_duplicate_report(std::string_view text) {
  auto doc = TRY(json::JsonDoc::parse(text));
  return read_report(JsonIn(doc));
}

void save_duplicate_report(db::Database& db, const DuplicateReport& report) {
  (void)settings::set_setting(db, kReportKey, duplicate_report_json(report));
}

std::optional<DuplicateReport> load_duplicate_report(db::Database& db) {
  auto text = settings::read_setting_in_duplicate_report(db, kReportKey);
  if (!text || !*text) return std::nullopt;
  auto report = read_duplicate_report(**text);
  if (!report) return std::nullopt;
  return std::move(*report);
}

void save_duplicate_summary(db::Database& db, const DuplicateReport& report) {
  Json out = Json::object();
  out["at"] = report.at;
  out["total"] = report.total_recoverable;
  out["groups"] = report.groups.size();
  auto stmt = db.prepare(
      "INSERT INTO ajustes (clave, valor) VALUES ('duplicados', ?1) ON CONFLICT (clave) DO "
      "UPDATE SET valor = excluded.valor");
  if (!stmt) return;
  if (!stmt->bind(1, out.dump(-1, ' ', false, Json::error_handler_t::replace))) return;
  (void)stmt->run();
}

std::optional<DuplicatesSummary> load_duplicate_summary(db::Database& db) {
  auto stmt = db.prepare("SELECT valor FROM ajustes WHERE clave = 'duplicados'");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto text = stmt->column_text(0);
  if (!text) return std::nullopt;
  auto summary = read_summary(*text);
  if (!summary) return std::nullopt;
  return std::move(*summary);
}

}  // namespace quib::duplicates
