// The end of an analysis: the changes its walk staged (or, for a first analysis, the rows it
// held in memory) applied to archivos in short write transactions of bounded size, so that
// other writers get through between them.
#include <algorithm>
#include <array>
#include <optional>

#include "core/analyzer/index.h"
#include "core/analyzer/index_staging.h"

namespace quib::analyzer {

namespace {

// The next rows of each staging table after key ?1, at most ?2 of them: their last key and count.
constexpr db::Sql kNextUpdates =
    "SELECT max(id), count(*) FROM (SELECT id FROM temp.indice_cambios WHERE id > ?1 "
    "ORDER BY id LIMIT ?2)";
constexpr db::Sql kNextRemovals =
    "SELECT max(id), count(*) FROM (SELECT id FROM temp.indice_borrados WHERE id > ?1 "
    "ORDER BY id LIMIT ?2)";
constexpr db::Sql kNextInserts =
    "SELECT max(orden), count(*) FROM (SELECT orden FROM temp.indice_ordenados WHERE orden > ?1 "
    "ORDER BY orden LIMIT ?2)";
// The staged rows with keys in (?1, ?2] applied to archivos.
// SQLite rewrites the entries of every index that holds a column named in SET, changed or not:
// each row is updated by the statement that names only what can have changed for it. Rows whose
// indexed columns stay (most of them: a file touched or read) set their times, and their hashes
// only when the content may have changed.
constexpr std::array<db::Sql, 3> kApplyUpdates = {
    "UPDATE archivos SET modificado_unix = c.modificado_unix, acceso_unix = c.acceso_unix "
    "FROM temp.indice_cambios AS c WHERE c.id > ?1 AND c.id <= ?2 AND archivos.id = c.id "
    "AND NOT c.claves AND NOT c.cambiado",
    "UPDATE archivos SET modificado_unix = c.modificado_unix, acceso_unix = c.acceso_unix, "
    "hash = NULL, hash_parcial = NULL "
    "FROM temp.indice_cambios AS c WHERE c.id > ?1 AND c.id <= ?2 AND archivos.id = c.id "
    "AND NOT c.claves AND c.cambiado",
    "UPDATE archivos SET tamano = c.tamano, modificado_unix = c.modificado_unix, "
    "categoria = c.categoria, en_la_nube = c.en_la_nube, unidad = c.unidad, "
    "acceso_unix = c.acceso_unix, "
    "hash = CASE WHEN c.cambiado THEN NULL ELSE archivos.hash END, "
    "hash_parcial = CASE WHEN c.cambiado THEN NULL ELSE archivos.hash_parcial END "
    "FROM temp.indice_cambios AS c WHERE c.id > ?1 AND c.id <= ?2 AND archivos.id = c.id "
    "AND c.claves",
};
constexpr db::Sql kApplyRemovals =
    "DELETE FROM archivos WHERE id IN (SELECT id FROM temp.indice_borrados WHERE id > ?1 AND "
    "id <= ?2)";
// ?3 is the run's start time, visto_en of the new rows.
constexpr db::Sql kApplyInserts =
    "INSERT INTO archivos (ruta, unidad, tamano, modificado_unix, categoria, en_la_nube, "
    "visto_en, acceso_unix) "
    "SELECT ruta, unidad, tamano, modificado_unix, categoria, en_la_nube, ?3, acceso_unix "
    "FROM temp.indice_ordenados WHERE orden > ?1 AND orden <= ?2 ORDER BY orden "
    "ON CONFLICT (ruta) DO UPDATE SET unidad = excluded.unidad, tamano = excluded.tamano, "
    "modificado_unix = excluded.modificado_unix, categoria = excluded.categoria, "
    "en_la_nube = excluded.en_la_nube, acceso_unix = excluded.acceso_unix, "
    "hash = NULL, hash_parcial = NULL";

// One held row of a first analysis, as kApplyInserts writes a staged one.
constexpr db::Sql kApplyHeldInsert =
    "INSERT INTO archivos (ruta, unidad, tamano, modificado_unix, categoria, en_la_nube, "
    "visto_en, acceso_unix) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT (ruta) DO UPDATE SET unidad = excluded.unidad, tamano = excluded.tamano, "
    "modificado_unix = excluded.modificado_unix, categoria = excluded.categoria, "
    "en_la_nube = excluded.en_la_nube, acceso_unix = excluded.acceso_unix, "
    "hash = NULL, hash_parcial = NULL";

// Inserts the held rows at sorted positions [from, to) with one statement prepared once.
db::SqlResult<void> insert_held_rows(db::Database& db, const HeldRows& held, std::size_t from,
                                     std::size_t to, std::string_view first_seen) {
  auto stmt = TRY(db.prepare(kApplyHeldInsert));
  TRY(stmt.bind(7, first_seen));
  for (std::size_t at = from; at < to; ++at) {
    const HeldRows::Row& row = held.sorted(at);
    TRY(stmt.bind(1, row.path_view()));
    TRY(stmt.bind(2, held.letter(row)));
    TRY(stmt.bind(3, static_cast<std::int64_t>(row.size)));
    TRY(bind_optional(stmt, 4, (row.flags & HeldRows::kModified) != 0
                                   ? std::optional<std::int64_t>(row.modified)
                                   : std::nullopt));
    TRY(stmt.bind(5, category_text(static_cast<FileCategory>(row.category))));
    TRY(stmt.bind(6, std::int64_t{(row.flags & HeldRows::kInCloud) != 0 ? 1 : 0}));
    TRY(bind_optional(stmt, 8, (row.flags & HeldRows::kAccessed) != 0
                                   ? std::optional<std::int64_t>(row.accessed)
                                   : std::nullopt));
    TRY(stmt.run());
    TRY(stmt.reset());
  }
  return {};
}

// The next at most `limit` staged rows after key `after` of one staging table: the last key
// among them and how many they are; nothing when none is left.
struct StagedRange {
  std::int64_t last = 0;
  std::size_t rows = 0;
};
db::SqlResult<std::optional<StagedRange>> batch_end(db::Statement stmt, std::int64_t after,
                                                    std::size_t limit) {
  TRY(stmt.bind(1, after));
  TRY(stmt.bind(2, static_cast<std::int64_t>(limit)));
  if (!TRY(stmt.step()) || stmt.column_type(0) == kNullColumn) return std::nullopt;
  return StagedRange{TRY(stmt.column_int64(0)),
                     static_cast<std::size_t>(TRY(stmt.column_int64(1)))};
}

db::SqlResult<void> run_range(db::Statement stmt, std::int64_t after, std::int64_t last) {
  TRY(stmt.bind(1, after));
  TRY(stmt.bind(2, last));
  return stmt.run();
}

}  // namespace

db::SqlResult<bool> apply_index_batch(IndexState& state, db::Database& db, std::size_t batch_rows) {
  using Phase = IndexState::Staging::Phase;
  TRY(end_batch(*state.staging));
  IndexState::Staging& staging = *state.staging;
  std::size_t budget = std::max<std::size_t>(batch_rows, 1);
  // The phases in their order: updates by id, deletions, then inserts in the order they were
  // staged. Deletions come before inserts: a displaced row that an insert of its own path would
  // meet goes first, so the insert makes a fresh row instead of reviving the one about to go.
  while (budget > 0 && staging.phase != Phase::Done) {
    if (staging.phase == Phase::Indexes) {
      // Each rebuilt index is a batch of its own, the last one too: the run's own row and
      // summary then go in a short transaction after it.
      if (staging.indexes_dropped && staging.indexes_built < kSecondaryIndexes.size()) {
        TRY(db.execute(kSecondaryIndexes[staging.indexes_built]));
        ++staging.indexes_built;
        budget = 0;
      } else {
        staging.phase = Phase::Done;
      }
      continue;
    }
    if (staging.phase == Phase::Inserts && staging.applied_up_to == 0 && staging.table_was_empty &&
        !staging.indexes_dropped && state.changes.added > std::max<std::size_t>(batch_rows, 1)) {
      // A first analysis of more rows than one batch: the inserts go into the table with its
      // path index alone, and the other indexes are built once at the end, which costs less
      // than keeping them up to date row by row and batch after batch. Readers in between see
      // the same rows, only without those indexes.
      TRY(db.execute(kDropSecondaryIndexes));
      staging.indexes_dropped = true;
      TRY(db.execute(kBulkLoadCacheSize));
    }
    if (staging.phase == Phase::Inserts && staging.held.size() > 0) {
      // A first analysis's rows, from memory in path order.
      const auto from = static_cast<std::size_t>(staging.applied_up_to);
      const std::size_t to = std::min(staging.held.size(), from + budget);
      TRY(insert_held_rows(db, staging.held, from, to, state.first_seen));
      staging.applied_up_to = static_cast<std::int64_t>(to);
      budget -= to - from;
      if (to == staging.held.size()) {
        staging.held.clear();
        staging.phase = Phase::Indexes;
        staging.applied_up_to = 0;
      }
      continue;
    }
    auto next =
        TRY(db.prepare(staging.phase == Phase::Updates
                           ? kNextUpdates
                           : (staging.phase == Phase::Deletions ? kNextRemovals : kNextInserts)));
    const std::optional<StagedRange> range =
        TRY(batch_end(std::move(next), staging.applied_up_to, budget));
    if (!range) {
      // This phase is spent: the next one starts from its first key.
      staging.phase = static_cast<Phase>(static_cast<int>(staging.phase) + 1);
      staging.applied_up_to = 0;
      continue;
    }
    if (staging.phase == Phase::Updates) {
      for (const db::Sql& update : kApplyUpdates) {
        auto stmt = TRY(db.prepare(update));
        TRY(run_range(std::move(stmt), staging.applied_up_to, range->last));
      }
    } else {
      auto apply =
          TRY(db.prepare(staging.phase == Phase::Deletions ? kApplyRemovals : kApplyInserts));
      if (staging.phase == Phase::Inserts) TRY(apply.bind(3, state.first_seen));
      TRY(run_range(std::move(apply), staging.applied_up_to, range->last));
    }
    // Keys are row ids (at least 1): the rows applied are the keys in (applied_up_to, last].
    staging.applied_up_to = range->last;
    budget -= std::min(budget, range->rows);
  }
  return staging.phase == Phase::Done;
}

}  // namespace quib::analyzer
