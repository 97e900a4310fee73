// The records that prove an act of a run with administrator rights its own. Before such a run
// touches the disk for an action, it writes a record naming the action and both its paths into
// the machine folder (paths/machine_folder.h), which only administrators can write, and holds it
// open with no sharing until the act is over. A later run with administrator rights settles an
// interrupted action from such a record alone, never from rows of quib.db, which the user
// writes: a record that no act holds open is one whose act was cut off.
//
// A record is the file "acto-{action id}-{six random letters or digits}.json" of the machine
// folder, at most kMaxActRecordBytes of compact JSON: {"action": id, "kind": tipo, "motive":
// motivo, "source": ruta_origen, "destination": ruta_destino}, the texts as the action's row
// holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/trash/trash_context.h"
#include "db/database.h"
#include "platform/files.h"

namespace quib::trash {

// Two paths of at most 32,767 UTF-16 units each, three bytes each in UTF-8, and the rest.
inline constexpr std::size_t kMaxActRecordBytes = 256 * 1024;
// How many records one recovery reads; the rest wait for the next one.
inline constexpr std::size_t kMaxActRecords = 1000;

struct ActRecord {
  std::int64_t action = 0;
  std::string kind;
  std::string motive;
  std::string source;
  std::string destination;
  bool operator==(const ActRecord&) const = default;
};

std::string serialize_act_record(const ActRecord& record);
// The record of a text exactly as serialize_act_record writes it; nothing for anything else.
std::optional<ActRecord> deserialize_act_record(std::string_view text);

// The records of one run's acts, written and held while their acts go on.
class ActRecorder {
 public:
  ActRecorder();
  ~ActRecorder();
  ActRecorder(const ActRecorder&) = delete;
  ActRecorder& operator=(const ActRecorder&) = delete;

  // Writes the record (made new, flushed) and holds it open with no sharing. The machine folder
  // is opened, made when missing, at the first record.
  OsResult<void> record(const ActRecord& act);
  // Closes every record held; removes those whose action `db` no longer holds 'pendiente' (the
  // act ended, done or failed), and keeps the others for the recovery of interrupted actions.
  void finish(db::Database& db);

 private:
  struct Held;
  std::unique_ptr<platform::FolderHandle> folder_;
  std::vector<Held> held_;
};

// While it lives, every action that insert_pending_action writes in an elevated context (its
// `act_recorder`) gets its record before the act touches the disk; a record that cannot be
// written fails the action ('fallida' with the disk error), so nothing is done unrecorded. Its
// end finishes the recorder. Does nothing for a context that is not elevated.
class RecordedActs {
 public:
  explicit RecordedActs(TrashContext& context);
  ~RecordedActs();
  RecordedActs(const RecordedActs&) = delete;
  RecordedActs& operator=(const RecordedActs&) = delete;

 private:
  TrashContext& context_;
  std::shared_ptr<ActRecorder> recorder_;
};

// A record found in the machine folder, held open with no sharing while it is settled.
class FoundActRecord {
 public:
  FoundActRecord(std::shared_ptr<platform::FolderHandle> folder, std::string name,
                 std::unique_ptr<platform::FileHandle> file, ActRecord act);
  FoundActRecord(FoundActRecord&&) noexcept;
  FoundActRecord& operator=(FoundActRecord&&) noexcept;
  ~FoundActRecord();

  const ActRecord& act() const { return act_; }
  // Closes the record and removes it (a failure leaves it for the next recovery).
  void remove();

 private:
  std::shared_ptr<platform::FolderHandle> folder_;
  std::string name_;
  std::unique_ptr<platform::FileHandle> file_;
  ActRecord act_;
};

// The records of the machine folder whose acts are over (no act holds them open), at most
// kMaxActRecords in name order, each opened with no sharing: a plain file of at most
// kMaxActRecordBytes owned by the Administrators or the system account that reads as a record.
// A record that does not read is removed (it proves nothing). Nothing when the process has no
// administrator rights or there is no machine folder of the program's own.
std::vector<FoundActRecord> take_act_records();

}  // namespace quib::trash
