// The apply step of an organize pass.
#include "core/organizer/organize_apply.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <map>

#include "base/win_path.h"
#include "core/trash/album_link_paths.h"
#include "core/trash/file_ops.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::organizer {
namespace {

constexpr std::string_view kMotiveScreenshot = "Captura de pantalla del iPhone";
constexpr std::string_view kMotiveRecording = "Grabación de pantalla del iPhone";
// The placeholder takes the path where the original lies at that moment, which differs from the
// planned one when an earlier move of the same pass took it.
constexpr std::string_view kMotiveDuplicate = "Repetida: ya está en {}";
constexpr std::string_view kMotiveEditSettings =
    "Ajustes de edición del iPhone (.AAE): no sirven en Windows";

// Folders never removed when a pass leaves them empty.
const std::array<std::string, 11> kProtectedFolders = {
    "capturas de pantalla",
    "sin fecha",
    "películas",
    "grabaciones de pantalla",
    "screen recordings",
    "bildschirmaufnahmen",
    "enregistrements d'écran",
    "enregistrements d\u2019écran",
    "registrazioni dello schermo",
    "gravações de ecrã",
    "gravações de tela",
};

// Decides two things: whether a journal run is opened at all, and which items reach the applier. A
// plan of waiting and unknown files alone therefore leaves no run behind.
bool has_work(const PlanItem& item) {
  switch (item.action.kind) {
    case ActionKind::toYear:
    case ActionKind::screenshot:
    case ActionKind::screenRecording:
    case ActionKind::duplicate:
    case ActionKind::editSettings: return true;
    case ActionKind::wait:
    case ActionKind::unknown: return false;
  }
  return false;
}

// State of one pass: moves still to be done, where finished moves put their files, and the folders
// that lost a file. It keeps pointers into the plan's items, so that vector must stay unchanged
// while the applier lives. Nothing is flushed on destruction: the caller must flush or drop the
// remainder.
class Applier {
 public:
  Applier(trash::TrashContext& context, std::int64_t run_id, OrganizeReport& report)
      : context_(context), run_id_(run_id), report_(report) {}

  // Moves are postponed, everything else acts at once after a flush. If A is to be moved and B
  // repeats A, A reaches its new folder first and B is then checked against that new place.
  void apply(const PlanItem& item) {
    if (is_move(item.action.kind)) {
      // Moves are journalled a batch at a time (one commit for the intents, one for the
      // outcomes), which keeps the pass from waiting on two flushes of the journal per file.
      pending_.push_back(&item);
      if (pending_.size() == trash::kTrashBatchSize) flush();
      return;
    }
    // What follows may depend on where the moves before it took their files.
    flush();
    Result<void> done = act(item);
    if (!done) {
      note_failure(format_core_error(done.error()));
      return;
    }
    // Reached on success alone: a failed item did not empty its folder.
    note_parent(item);
  }

  // Moves the collected moves; each counts once it is done.
  void flush() {
    if (pending_.empty()) return;
    std::vector<trash::MoveRequest> requests;
    requests.reserve(pending_.size());
    for (const PlanItem* item : pending_) {
      const OrganizeAction& action = item->action;
      // Three kinds reach this list, so what is neither a year move nor a screenshot is a screen
      // recording.
      std::string motive(action.kind == ActionKind::toYear ? year_move_motive(action)
                         : action.kind == ActionKind::screenshot ? kMotiveScreenshot
                                                                 : kMotiveRecording);
      requests.push_back({item->path, action.dest_dir, std::move(motive)});
    }
    // Results are matched to the collected items by index, so the requests must be built in the
    // same order with none skipped.
    auto results = trash::move_many_items(context_, run_id_, requests);
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const PlanItem& item = *pending_[i];
      // A failed move leaves no entry in the map, so a later repeat looks for its original at the
      // old path.
      if (!results[i]) {
        note_failure(format_core_error(results[i].error()));
        continue;
      }
      // The plan knows just the destination folder; the full final path comes from the move's
      // result.
      moved_[item.path] = results[i]->destination;
      if (item.action.kind == ActionKind::toYear) {
        report_.to_year += 1;
      } else {
        // Screen recordings are counted here too, the same grouping that summarize_plan shows.
        report_.screenshots += 1;
      }
      // Album entries stand for the library file: their rows follow it to its new path. A
      // failure leaves the move done and counted; it is reported as a failure of its own.
      if (!item.from_input) {
        auto updated =
            trash::update_album_library_path(context_.db(), item.path, results[i]->destination);
        // One file can thus count twice: a year move whose album update fails adds 1 to the year
        // moves and 1 to the failures.
        if (!updated) note_failure(updated.error().text());
      }
      note_parent(item);
    }
    pending_.clear();
  }

  // Moves collected but not yet done are dropped, as the items after a stop are.
  void drop_pending() { pending_.clear(); }

  // Handed out by reference so that the caller can sort it in place; it may hold the same folder
  // many times.
  std::vector<std::string>& parents() { return parents_; }

 private:
  Result<void> act(const PlanItem& item) {
    const OrganizeAction& action = item.action;
    switch (action.kind) {
      case ActionKind::toYear:
      case ActionKind::screenshot:
      case ActionKind::screenRecording: return {};  // moved in batches by flush()
      case ActionKind::duplicate: {
        // For example, in\a.jpg was moved to 2021\a.jpg earlier in the pass: a repeat of in\a.jpg
        // is checked against, and journalled with, 2021\a.jpg.
        auto moved = moved_.find(action.of);
        const std::string kept = moved != moved_.end() ? moved->second : action.of;
        // The original may have gone since the plan was built. The repeat then stays where it is
        // and counts as a failure, because trashing it could remove the last copy.
        if (!os().files().stat(kept, platform::Follow::NoLinks)) {
          return fail(CoreError::invalid(fmt::format(fmt::runtime(kOriginalGone), item.path, kept)));
        }
        TRY(trash::send_to_trash(context_, run_id_, item.path,
                                 fmt::format(fmt::runtime(kMotiveDuplicate), kept)));
        report_.duplicates += 1;
        return {};
      }
      case ActionKind::editSettings:
        // The report has no counter for these files, so they show in it just when they fail.
        TRY(trash::send_to_trash(context_, run_id_, item.path, kMotiveEditSettings));
        return {};
      case ActionKind::wait:
      case ActionKind::unknown: return {};
    }
    return {};
  }

  // Must agree with the empty cases in act and with the motive choice in flush: a kind added in
  // one place alone would be skipped or get the wrong motive.
  static bool is_move(ActionKind kind) {
    return kind == ActionKind::toYear || kind == ActionKind::screenshot ||
           kind == ActionKind::screenRecording;
  }

  void note_parent(const PlanItem& item) {
    if (auto parent = winpath::parent(item.path)) parents_.push_back(*parent);
  }

  void note_failure(std::string text) {
    // Each failure is counted, but the text of the first is the one kept.
    report_.failed += 1;
    if (!report_.first_error) report_.first_error = std::move(text);
  }

  trash::TrashContext& context_;
  std::int64_t run_id_;
  OrganizeReport& report_;
  std::map<std::string, std::string> moved_;
  std::vector<std::string> parents_;
  std::vector<const PlanItem*> pending_;
};

}  // namespace

// A photo dated 2021 by its metadata gives "Foto ordenada por año (2021)". Without a date the year
// field is not used.
std::string year_move_motive(const OrganizeAction& action) {
  const std::string_view what = action.video ? "Vídeo ordenado" : "Foto ordenada";
  switch (action.source) {
    case DateSource::metadata: return fmt::format("{} por año ({})", what, action.year);
    case DateSource::name:
      return fmt::format("{} por año ({}, fecha sacada del nombre)", what, action.year);
    case DateSource::file: return fmt::format("{} por año ({}, fecha del archivo)", what, action.year);
    case DateSource::none:
      return fmt::format("{} en «Sin fecha»: no tiene ninguna fecha creíble", what);
  }
  return std::string(what);
}

Result<OrganizeReport> apply_organize_plan(trash::TrashContext& context,
                                           const OrganizerConfig& config,
                                           const std::vector<PlanItem>& items,
                                           trash::RunOrigin origin, std::stop_token stop) {
  OrganizeReport report;
  // Counted from the plan before anything runs, so the figure holds for an early return and for a
  // stopped pass.
  report.waiting = std::count_if(items.begin(), items.end(), [](const PlanItem& item) {
    return item.action.kind == ActionKind::wait;
  });
  if (std::none_of(items.begin(), items.end(), has_work)) return report;
  const std::int64_t run_id =
      TRY(trash::start_run(context, origin, std::nullopt, kOrganizeRunDescription));
  report.run_id = run_id;
  Applier applier(context, run_id, report);
  for (const PlanItem& item : items) {
    if (stop.stop_requested()) {
      applier.drop_pending();
      break;
    }
    if (has_work(item)) applier.apply(item);
  }
  // Does the last, partly filled batch. A stop that arrives after the loop ended is still honoured
  // here: those moves stay undone.
  if (!stop.stop_requested()) applier.flush();
  auto& parents = applier.parents();
  // Sorting first is needed because unique drops neighbouring repeats alone.
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  std::vector<std::string> roots = {photo_folder(config.root), video_folder(config.root)};
  roots.insert(roots.end(), config.input_folders.begin(), config.input_folders.end());
  // Comes after the last move, since until then the folders still hold their files.
  trash::remove_emptied_folders(context, roots, parents, kProtectedFolders);
  TRY(trash::finish_run(context, run_id));
  return report;
}

}  // namespace quib::organizer
