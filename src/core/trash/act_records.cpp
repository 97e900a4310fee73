// Act records: written through the machine folder's handle before the act, held open with no
// sharing while it goes on, read back with the strict reader by a later run with administrator
// rights, each file judged by its own owner.
#include "core/trash/act_records.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <span>

#include "core/json/json_in.h"
#include "core/paths/machine_folder.h"
#include "core/trash/elevated_acts.h"

namespace quib::trash {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kRecordPrefix = "acto-";
constexpr std::string_view kRecordSuffix = ".json";
constexpr std::array<std::string_view, 5> kRecordFields = {"action", "kind", "motive", "source",
                                                           "destination"};

const platform::OpenOptions kHeldAlone{platform::Access::Read, platform::Disposition::OpenExisting,
                                       platform::Share::None};

bool is_record_name(std::string_view name) {
  return name.size() > kRecordPrefix.size() + kRecordSuffix.size() &&
         name.starts_with(kRecordPrefix) && name.ends_with(kRecordSuffix);
}

json::Read<ActRecord> read_record(const json::JsonIn& in) {
  if (!in.is_object()) return tl::make_unexpected(in.invalid_type("struct ActRecord"));
  auto record = TRY(json::RecordIn::open(in, "ActRecord", kRecordFields));
  ActRecord out;
  out.action = TRY(record.field(0, json::read_i64));
  out.kind = TRY(record.field(1, json::read_string));
  out.motive = TRY(record.field(2, json::read_string));
  out.source = TRY(record.field(3, json::read_string));
  out.destination = TRY(record.field(4, json::read_string));
  return out;
}

// The whole file, or nothing when it cannot be read or is larger than a record can be.
std::optional<std::string> read_bounded(platform::FileHandle& file) {
  std::string text;
  std::array<std::byte, 16 * 1024> buffer{};
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
    if (text.size() > kMaxActRecordBytes) return std::nullopt;
  }
}

// Whether the action `db` holds is still 'pendiente'; true when that cannot be read, so that
// the record stays for the recovery.
bool still_pending(db::Database& db, std::int64_t action) {
  auto stmt = db.prepare("SELECT estado FROM acciones WHERE id = ?1");
  if (!stmt || !stmt->bind(1, action)) return true;
  auto row = stmt->step();
  if (!row) return true;
  if (!*row) return false;
  auto state = stmt->column_text(0);
  return !state || *state == "pendiente";
}

}  // namespace

std::string serialize_act_record(const ActRecord& record) {
  Json out = Json::object();
  out["action"] = record.action;
  out["kind"] = record.kind;
  out["motive"] = record.motive;
  out["source"] = record.source;
  out["destination"] = record.destination;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<ActRecord> deserialize_act_record(std::string_view text) {
  auto doc = json::JsonDoc::parse(text);
  if (!doc) return std::nullopt;
  auto record = read_record(json::JsonIn(*doc));
  // Exactly as written: no other field, order or spacing.
  if (!record || serialize_act_record(*record) != text) return std::nullopt;
  return std::move(*record);
}

struct ActRecorder::Held {
  std::int64_t action = 0;
  std::string name;
  std::unique_ptr<platform::FileHandle> file;
};

ActRecorder::ActRecorder() = default;

ActRecorder::~ActRecorder() {
  // Closed without a look at the journal: every record stays for the recovery.
  held_.clear();
}

OsResult<void> ActRecorder::record(const ActRecord& act) {
  if (!folder_) folder_ = TRY(paths::open_machine_folder(paths::MachineFolderUse::Make));
  const std::string name =
      fmt::format("{}{}-{}{}", kRecordPrefix, act.action, TRY(paths::random_letters()),
                  kRecordSuffix);
  auto file = TRY(folder_->open_file(
      name, platform::OpenOptions{platform::Access::Write, platform::Disposition::CreateNew,
                                  platform::Share::None}));
  const std::string text = serialize_act_record(act);
  auto written = [&]() -> OsResult<void> {
    TRY(file->write(std::as_bytes(std::span(text))));
    return file->flush();
  }();
  if (!written) {
    file.reset();
    (void)folder_->remove(name);
    return fail(written.error());
  }
  held_.push_back(Held{act.action, name, std::move(file)});
  return {};
}

void ActRecorder::finish(db::Database& db) {
  for (Held& held : held_) {
    const bool pending = still_pending(db, held.action);
    // Windows removes a file only once no handle without delete sharing holds it.
    held.file.reset();
    if (!pending) (void)folder_->remove(held.name);
  }
  held_.clear();
}

RecordedActs::RecordedActs(TrashContext& context) : context_(context) {
  if (!context.elevated) return;
  recorder_ = std::make_shared<ActRecorder>();
  context_.act_recorder = recorder_;
}

RecordedActs::~RecordedActs() {
  if (!recorder_) return;
  context_.act_recorder.reset();
  recorder_->finish(context_.db());
}

FoundActRecord::FoundActRecord(std::shared_ptr<platform::FolderHandle> folder, std::string name,
                               std::unique_ptr<platform::FileHandle> file, ActRecord act)
    : folder_(std::move(folder)), name_(std::move(name)), file_(std::move(file)),
      act_(std::move(act)) {}
FoundActRecord::FoundActRecord(FoundActRecord&&) noexcept = default;
FoundActRecord& FoundActRecord::operator=(FoundActRecord&&) noexcept = default;
FoundActRecord::~FoundActRecord() = default;

void FoundActRecord::remove() {
  if (!folder_) return;
  file_.reset();
  (void)folder_->remove(name_);
  folder_.reset();
}

std::vector<FoundActRecord> take_act_records() {
  std::vector<FoundActRecord> found;
  auto opened = paths::open_machine_folder(paths::MachineFolderUse::Existing);
  if (!opened) return found;
  std::shared_ptr<platform::FolderHandle> folder = std::move(*opened);
  auto entries = folder->list();
  if (!entries) return found;
  for (const platform::DirEntry& entry : *entries) {
    if (found.size() >= kMaxActRecords) break;
    if (!is_record_name(entry.name)) continue;
    auto stat = folder->stat(entry.name);
    if (!stat || stat->is_reparse_point() || stat->is_directory()) continue;
    // An act that still goes on holds its record: the open fails, and it is left to its act.
    auto file = folder->open_file(entry.name, kHeldAlone);
    if (!file) continue;
    auto owner = (*file)->owner_sid();
    if (!owner || !is_system_account_sid(*owner)) continue;
    auto text = read_bounded(**file);
    auto act = text ? deserialize_act_record(*text) : std::nullopt;
    if (!act) {
      file->reset();
      (void)folder->remove(entry.name);
      continue;
    }
    found.emplace_back(folder, entry.name, std::move(*file), std::move(*act));
  }
  return found;
}

}  // namespace quib::trash
