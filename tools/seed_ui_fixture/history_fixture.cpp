// The history and trash screens' fixtures, through the platform and the core only (no emulated
// PC here), so that the Linux tool and the Windows one seed the same content.
#include "history_fixture.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "base/time_text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/programs/program_records.h"
#include "core/trash/allow_lists.h"
#include "core/trash/file_ops.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "core/trash/trash_context.h"
#include "core/wizard/wizard_state.h"
#include "db/db_path.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::fixture {
namespace {

using namespace std::chrono;

constexpr int kMovedFiles = 125;
constexpr std::string_view kProgramFiles = "C:\\Program Files";
constexpr std::string_view kProgramFolder = "C:\\Program Files\\Viejo Programa";
constexpr std::string_view kMovedFrom = "Descargas antiguas";
constexpr std::string_view kMovedTo = "Archivo de descargas";
constexpr std::string_view kPapers = "Papeles";

// The system drive's root, "C:\": the library root of the full fixture on every machine, where
// Quib would otherwise pick the fixed drive with the most free room (a data drive under Wine,
// which shares the host's file system with C:).
std::string system_root() { return core::system_drive() + "\\"; }

// Sets borrar_despues_de of the trash row that `action_id` created.
Result<void> set_due(db::Database& db, std::int64_t action_id, system_clock::time_point due) {
  auto stmt = TRY(db.prepare("UPDATE papelera SET borrar_despues_de = ?1 WHERE accion_id = ?2"));
  TRY(stmt.bind(1, format_rfc3339_utc(time_point_cast<seconds>(due))));
  TRY(stmt.bind(2, action_id));
  TRY(stmt.step());
  return {};
}

Result<void> seed_full(db::Database& db, const AsAdministrator& as_administrator) {
  TRY(store_library_root(db, system_root()));
  auto context = TRY(trash::open_trash(db));
  const std::string root = context.library_root;

  // Two days ago: 125 small files moved from one folder to another in one run.
  context.fixed_time = time_point_cast<seconds>(system_clock::now() - hours{48});
  auto moves =
      TRY(trash::start_run(context, trash::RunOrigin::Manual, {}, "Mover descargas antiguas"));
  const std::string from = winpath::join(root, kMovedFrom);
  const std::string to = winpath::join(root, kMovedTo);
  for (int i = 1; i <= kMovedFiles; ++i) {
    std::string file = winpath::join(from, fmt::format("nota-{:03}.txt", i));
    TRY(write_file(file, fmt::format("nota {}\n", i)));
    TRY(trash::move_item(context, moves, file, to, "Descarga antigua"));
  }
  TRY(trash::finish_run(context, moves));

  // Today, at the real time: three items sent to the trash.
  context.fixed_time.reset();
  const std::string papers = winpath::join(root, kPapers);
  const std::string soon = winpath::join(papers, "informe.txt");
  const std::string later = winpath::join(papers, "notas.txt");
  const std::string program_file = winpath::join(kProgramFolder, "leeme.txt");
  TRY(write_file(soon, "informe\n"));
  TRY(write_file(later, "notas de la semana\n"));

  auto cleanup =
      TRY(trash::start_run(context, trash::RunOrigin::Manual, {}, "Limpieza: Papeles viejos"));
  auto soon_id = TRY(trash::send_to_trash(context, cleanup, soon, "Papeles viejos"));
  auto later_id = TRY(trash::send_to_trash(context, cleanup, later, "Papeles viejos"));
  // The leftover in Program Files goes the way Quib's runs with administrator rights send such a
  // folder: its installer made it as administrator, and the elevated trash context moves it with
  // the origin record beside it, which is what lets an elevated restore put it back there.
  as_administrator(true);
  auto program_id = [&]() -> Result<std::int64_t> {
    TRY(write_file(program_file, "restos del programa\n"));
    auto elevated = TRY(trash::open_elevated_trash(db));
    const std::string program_files[] = {std::string(kProgramFiles)};
    TRY(trash::allow_leftover_folder(elevated, kProgramFolder, program_files));
    return trash::send_to_trash(elevated, cleanup, kProgramFolder, "Restos de programas");
  }();
  as_administrator(false);
  if (!program_id) return tl::make_unexpected(program_id.error());
  TRY(trash::finish_run(context, cleanup));

  const auto now = system_clock::now();
  TRY(set_due(db, soon_id, now + hours{3}));
  TRY(set_due(db, later_id, now + hours{24 * 9 + 12}));
  TRY(set_due(db, *program_id, now - hours{24}));

  // The installations log: oldest first, so that the newest event has the highest id.
  TRY(programs::add_program_event(db, now - hours{48}, "instalado", "Editor de Notas",
                                  std::nullopt));
  TRY(programs::add_program_event(db, now - minutes{30}, "desinstalado", "Editor de Notas",
                                  std::nullopt));
  TRY(programs::add_program_event(db, now - minutes{20}, "instalado", "Visor de Fotos",
                                  "C:\\Program Files\\Visor de Fotos"));
  TRY(programs::add_program_event(db, now - minutes{10}, "instalado", "Reproductor Libre",
                                  std::nullopt));
  return {};
}

}  // namespace

int fail(std::string_view step, std::string_view text) {
  std::fprintf(stderr, "quib-seed-fixture: %.*s: %.*s\n", static_cast<int>(step.size()),
               step.data(), static_cast<int>(text.size()), text.data());
  return 1;
}

OsResult<void> write_file(std::string_view path, std::string_view content) {
  auto& files = os().files();
  std::vector<std::string> missing;
  auto folder = winpath::parent(path);
  while (folder && !files.stat(*folder, platform::Follow::NoLinks)) {
    missing.push_back(*folder);
    folder = winpath::parent(*folder);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) TRY(files.create_directory(*it));
  platform::OpenOptions options;
  options.access = platform::Access::Write;
  options.disposition = platform::Disposition::CreateAlways;
  auto handle = TRY(files.open(path, options));
  TRY(handle->write(std::as_bytes(std::span(content.data(), content.size()))));
  return {};
}

Result<void> store_library_root(db::Database& db, std::string_view root) {
  auto stmt = TRY(db.prepare("INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, ?1, ?2)"));
  TRY(stmt.bind(1, root));
  TRY(stmt.bind(2, format_rfc3339_utc(time_point_cast<seconds>(system_clock::now()))));
  TRY(stmt.step());
  return {};
}

Result<FixtureDatabase, std::string> open_fixture_database() {
  const auto path = db::default_db_path();
  if (!path) return tl::make_unexpected(std::string("el PC no tiene APPDATA"));
  if (auto folder = winpath::parent(*path)) {
    if (auto made = os().files().create_directory(*folder); !made) {
      return tl::make_unexpected(made.error().text());
    }
  }
  auto opened = db::open_database(*path);
  if (!opened) return tl::make_unexpected(db::format_db_error(opened.error()));
  return FixtureDatabase{*path, std::move(*opened)};
}

bool is_history_kind(std::string_view kind) { return kind == "full" || kind == "empty"; }

Result<void, std::string> seed_history(db::Database& db, std::string_view kind,
                                       const AsAdministrator& as_administrator) {
  if (kind == "full") {
    if (auto seeded = seed_full(db, as_administrator); !seeded) {
      return tl::make_unexpected(seeded.error().text());
    }
  }
  // A PC past its first start: the screens open, not the wizard.
  if (auto marked = wizard::mark_wizard_done(db); !marked) {
    return tl::make_unexpected(marked.error().text());
  }
  return {};
}

std::vector<std::string> history_fixture_folders() {
  const std::string root = system_root();
  return {winpath::join(root, kMovedFrom), winpath::join(root, kMovedTo),
          winpath::join(root, kPapers), std::string(kProgramFolder),
          winpath::join(root, ".quib")};
}

}  // namespace quib::fixture
