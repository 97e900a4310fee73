// The organize plan and its apply on small PCs (library root D:\Biblioteca): repeats, waiting
// files, free names, emptied folders, the library's own folders, album rows, and the test copy.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "core/albums/album_links.h"
#include "core/albums/album_runs.h"
#include "core/organizer/organize_apply.h"
#include "core/organizer/organize_plan.h"
#include "core/organizer/test_copy.h"
#include "core/organizer_test_support.h"
#include "core/trash/undo.h"
#include "core/trash_test_support.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using organizer::ActionKind;

// Tests that change the PC between planning and applying build the plan themselves and hand it to
// apply; the others use pass, which does both in one go. Both end in the same report of counts and
// first error.
class OrganizerEngineTest : public OrganizerFixture {
 protected:
  // A missing report fails the test and becomes an empty one, so callers can read its counts
  // without a check. The error text is read just on that path, because gtest evaluates the
  // streamed message when the expectation fails.
  organizer::OrganizeReport apply(const organizer::OrganizerConfig& config,
                                  const organizer::BuiltPlan& plan) {
    auto ctx = context();
    auto report = organizer::apply_organize_plan(ctx, config, plan.items,
                                                 trash::RunOrigin::Manual);
    EXPECT_TRUE(report) << report.error().text();
    return report ? *report : organizer::OrganizeReport{};
  }
  organizer::OrganizeReport pass(const organizer::OrganizerConfig& config) {
    return apply(config, organizer::build_organize_plan(config));
  }
};

TEST_F(OrganizerEngineTest, TheLibraryIsReSortedOnlyWhereTheSortingSaysSo) {
  // No input folders: whatever is planned here comes from the library itself.
  auto config = this->config({});
  put_old("D:\\Biblioteca\\Imágenes\\2019\\2019-03-05.jpg", "1");
  put_old("D:\\Biblioteca\\Imágenes\\2019\\07 Julio\\2019-07-01.jpg", "2");
  // This file and the ones under Capturas de pantalla and SIN FECHA, together with notas.txt,
  // appear in none of the expected moves: such folders and files are left alone under any of the
  // three sortings.
  put_old("D:\\Biblioteca\\Imágenes\\2019\\Boda de Ana\\2019-06-01.jpg", "3");
  put_old("D:\\Biblioteca\\Imágenes\\Capturas de pantalla\\2019-01-01.png", "4");
  put_old("D:\\Biblioteca\\Imágenes\\SIN FECHA\\x.jpg", "5");
  put_old("D:\\Biblioteca\\Imágenes\\2020\\2020-02-02.mp4", "6");
  put_old("D:\\Biblioteca\\Imágenes\\notas.txt", "7");
  struct Case {
    organizer::Sorting sorting;
    std::vector<std::pair<std::string, std::string>> moves;  // file name, destination
    std::uint64_t preview;
  };
  const std::string photos = "D:\\Biblioteca\\Imágenes\\";
  // By year, the July photo leaves its month folder and the March one is already in place; by
  // month it is the other way round. The video lying among the photos goes to Vídeos in both cases
  // and counts in the photo preview, hence 2. With no sorting even that video stays.
  const Case cases[] = {
      {organizer::Sorting::year,
       {{"2019-07-01.jpg", photos + "2019"}, {"2020-02-02.mp4", "D:\\Biblioteca\\Vídeos\\2020"}},
       2},
      {organizer::Sorting::yearMonth,
       {{"2019-03-05.jpg", photos + "2019\\03 Marzo"},
        {"2020-02-02.mp4", "D:\\Biblioteca\\Vídeos\\2020"}},
       2},
      {organizer::Sorting::none, {}, 0},
  };
  for (const Case& c : cases) {
    // Plans are built but not applied, so the files are the same for each sorting.
    config.photo_sorting = c.sorting;
    auto plan = organizer::build_organize_plan(config);
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& item : plan.items) {
      moves.emplace_back(*winpath::file_name(item.path), item.action.dest_dir);
    }
    // The vectors are compared in order, so this also fixes the order of the planned items.
    EXPECT_EQ(moves, c.moves) << organizer::sorting_name(c.sorting);
    EXPECT_EQ(organizer::resort_preview(config, organizer::MediaKind::photo).files, c.preview)
        << organizer::sorting_name(c.sorting);
  }
}

TEST_F(OrganizerEngineTest, AnIdenticalArrivalIsARepeatOfTheFirst) {
  auto config = this->config({"D:\\Entrada"});
  put_old("D:\\Entrada\\A.jpg", "misma foto");
  put_old("D:\\Entrada\\B.jpg", "misma foto");
  auto plan = organizer::build_organize_plan(config);
  ASSERT_EQ(plan.items.size(), 2u);
  // The names hold no date, so the year comes from the file times and the source is the file.
  EXPECT_EQ(plan.items[0].action.kind, ActionKind::toYear);
  EXPECT_EQ(plan.items[0].action.dest_dir, "D:\\Biblioteca\\Imágenes\\2025");
  EXPECT_EQ(plan.items[0].action.source, organizer::DateSource::file);
  EXPECT_EQ(plan.items[1].action.kind, ActionKind::duplicate);
  // At planning time the first copy is still in the input folder, so that is the path the repeat
  // refers to.
  EXPECT_EQ(plan.items[1].action.of, "D:\\Entrada\\A.jpg");
  auto report = apply(config, plan);
  EXPECT_EQ(report.to_year, 1);
  EXPECT_EQ(report.duplicates, 1);
  EXPECT_EQ(report.failed, 0);
  EXPECT_TRUE(pc_.exists("D:\\Biblioteca\\Imágenes\\2025\\A.jpg"));
  EXPECT_FALSE(pc_.exists("D:\\Entrada\\B.jpg"));
  // The first copy is moved before the repeat is trashed, and the recorded reason names the place
  // it moved to, not the input path the plan held. A maintainer who changes the order of the apply
  // would break this text.
  EXPECT_EQ(scalar(db_, "SELECT motivo FROM acciones WHERE tipo = 'papelera'"),
            "Repetida: ya está en D:\\Biblioteca\\Imágenes\\2025\\A.jpg");
  EXPECT_EQ(scalar(db_, "SELECT motivo FROM acciones WHERE tipo = 'mover'"),
            "Foto ordenada por año (2025, fecha del archivo)");
}

TEST_F(OrganizerEngineTest, ArrivalsWaitUntilSettled) {
  auto config = this->config({"D:\\Entrada"});
  // The ages sit on either side of two limits. Two minutes separates 119 s, which waits, from 121
  // s, which is moved; one day, 86'400 s, separates a file that is merely in use from one that is
  // reported.
  put("D:\\Entrada\\nueva.jpg", "1", 119s);
  put("D:\\Entrada\\asentada.jpg", "2", 121s);
  put("D:\\Entrada\\abierta.jpg", "3", 86'400s);
  put("D:\\Entrada\\atascada.jpg", "4", 86'401s);
  // The handles stay in scope while the plan is built, so both files count as in use.
  auto held = hold_open(pc_, "D:\\Entrada\\abierta.jpg");
  auto stuck = hold_open(pc_, "D:\\Entrada\\atascada.jpg");
  auto plan = organizer::build_organize_plan(config);
  ASSERT_EQ(plan.items.size(), 4u);
  // Listed in name order: abierta, asentada, atascada, nueva.
  EXPECT_EQ(plan.items[0].action.kind, ActionKind::wait);
  EXPECT_EQ(plan.items[0].action.reason, "Está en uso (¿iCloud aún lo está descargando?)");
  EXPECT_EQ(plan.items[1].action.kind, ActionKind::toYear);
  // Being stuck for over a day does not change the action's reason; the difference appears in the
  // plan's problems below.
  EXPECT_EQ(plan.items[2].action.reason, "Está en uso (¿iCloud aún lo está descargando?)");
  EXPECT_EQ(plan.items[3].action.kind, ActionKind::wait);
  EXPECT_EQ(plan.items[3].action.reason, "Acaba de llegar");
  // Only a file stuck for more than a day is a problem.
  EXPECT_EQ(plan.problems,
            std::vector<std::string>{
                "No se puede abrir D:\\Entrada\\atascada.jpg (¿bloqueado o sin permisos?)"});
  auto shown = organizer::summarize_plan(plan);
  ASSERT_EQ(shown.groups.size(), 2u);
  // The two open files and the new arrival fall into one group despite their different reasons: 3
  // waiting, and the settled file in the other group.
  EXPECT_EQ(shown.groups[0].key, "wait");
  EXPECT_EQ(shown.groups[0].count, 3);
}

TEST_F(OrganizerEngineTest, ARepeatIsTrashedOnlyWhileItsOriginalIsThere) {
  // Each original goes away between the plan and its apply: the repeat stays where it is.
  struct Case {
    const char* original;
    // Decides the expected counts: an original that is an arrival adds an item of its own to the
    // plan, and a failure of its own to the report.
    bool original_arrives;  // the original is an arrival too, planned before the repeat
  };
  const Case cases[] = {
      {"D:\\Biblioteca\\Imágenes\\2025\\original.jpg", false},
      {"D:\\Entrada\\A.jpg", true},
  };
  auto config = this->config({"D:\\Entrada"});
  for (const Case& c : cases) {
    put_old(c.original, "la misma foto");
    put_old("D:\\Entrada\\repetida.jpg", "la misma foto");
    auto plan = organizer::build_organize_plan(config);
    // An original already in its year folder needs no action, so the repeat is the single item; an
    // original in the input folder is planned first, which makes two.
    ASSERT_EQ(plan.items.size(), c.original_arrives ? 2u : 1u) << c.original;
    ASSERT_EQ(plan.items.back().action.kind, ActionKind::duplicate) << c.original;
    ASSERT_EQ(plan.items.back().action.of, c.original);
    // Goes after the plan is built, so the apply has to look for the original again instead of
    // relying on what the plan says.
    ASSERT_TRUE(os().files().delete_file(c.original));
    auto report = apply(config, plan);
    EXPECT_EQ(report.duplicates, 0) << c.original;
    // With the original gone, the repeat fails in both cases. In the second one the move of the
    // original fails as well, which makes 2.
    EXPECT_EQ(report.failed, c.original_arrives ? 2 : 1) << c.original;
    // In the other case the first error belongs to the original's own move, so this text would not
    // be the one reported.
    if (!c.original_arrives) {
      EXPECT_EQ(report.first_error,
                "no se envía D:\\Entrada\\repetida.jpg a la papelera: su original "
                "D:\\Biblioteca\\Imágenes\\2025\\original.jpg ya no está");
    }
    EXPECT_EQ(pc_.read("D:\\Entrada\\repetida.jpg"), "la misma foto") << c.original;
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM acciones WHERE tipo = 'papelera'"), "0");
    // Clears the input folder; otherwise the repeat of this round would still be there for the
    // next case.
    ASSERT_TRUE(os().files().delete_file("D:\\Entrada\\repetida.jpg"));
  }
}

TEST_F(OrganizerEngineTest, ATakenNameGetsTheFirstFreeNumber) {
  auto config = this->config({"D:\\Entrada"});
  put_old("D:\\Biblioteca\\Imágenes\\2025\\IMG_1.jpg", "la de antes");
  // The contents differ, so this is a clash of names and not a repeat.
  put_old("D:\\Entrada\\IMG_1.jpg", "otra distinta");
  auto report = pass(config);
  EXPECT_EQ(report.to_year, 1);
  // Numbering starts at 2, the existing file counting as the first, and the file already in the
  // library is not renamed.
  EXPECT_EQ(pc_.read("D:\\Biblioteca\\Imágenes\\2025\\IMG_1 (2).jpg"), "otra distinta");
  EXPECT_EQ(pc_.read("D:\\Biblioteca\\Imágenes\\2025\\IMG_1.jpg"), "la de antes");
}

TEST_F(OrganizerEngineTest, NamesTakenWithinOnePassGetTheNextFreeNumbers) {
  auto config = this->config({"D:\\Entrada"});
  put_old("D:\\Entrada\\a\\IMG_1.jpg", "primera");
  put_old("D:\\Entrada\\b\\IMG_1.jpg", "segunda");
  // Windows compares names without regard to case, so img_1.JPG clashes with IMG_1.jpg. It takes
  // number 3 but keeps its own spelling and extension.
  put_old("D:\\Entrada\\c\\img_1.JPG", "tercera");
  auto report = pass(config);
  EXPECT_EQ(report.to_year, 3);
  EXPECT_EQ(report.failed, 0) << report.first_error.value_or("");
  // Comparing the contents as a set shows that none of the three files was overwritten or lost,
  // without tying a number to a particular source folder.
  std::multiset<std::string> contents;
  for (const char* name : {"IMG_1.jpg", "IMG_1 (2).jpg", "img_1 (3).JPG"}) {
    contents.insert(pc_.read(std::string("D:\\Biblioteca\\Imágenes\\2025\\") + name));
  }
  EXPECT_EQ(contents, (std::multiset<std::string>{"primera", "segunda", "tercera"}));
}

// A move of the batch that fails (the file was opened by another program after the plan) fails
// alone: its file and action say so, and the others of the batch are done.
TEST_F(OrganizerEngineTest, AMoveThatFailsInItsBatchFailsAlone) {
  auto config = this->config({"D:\\Entrada"});
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    put_old(std::string("D:\\Entrada\\") + name, name);
  }
  auto plan = organizer::build_organize_plan(config);
  // Has to come after the plan: a file already open at planning time would be told to wait and no
  // move would be tried.
  auto held = hold_open(pc_, "D:\\Entrada\\b.jpg");
  auto report = apply(config, plan);
  EXPECT_EQ(report.to_year, 2);
  EXPECT_EQ(report.failed, 1);
  EXPECT_TRUE(pc_.exists("D:\\Entrada\\b.jpg"));
  EXPECT_EQ(pc_.read("D:\\Biblioteca\\Imágenes\\2025\\a.jpg"), "a.jpg");
  EXPECT_EQ(pc_.read("D:\\Biblioteca\\Imágenes\\2025\\c.jpg"), "c.jpg");
  // Rows come in plan order. The failure in the middle marks its own row and leaves the rows
  // before and after it as done.
  EXPECT_EQ(query_rows(db_, "SELECT ruta_origen, estado FROM acciones ORDER BY id"),
            (Rows{{"D:\\Entrada\\a.jpg", "hecha"},
                  {"D:\\Entrada\\b.jpg", "fallida"},
                  {"D:\\Entrada\\c.jpg", "hecha"}}));
}

// The journal is written a batch of moves at a time: a pass over hundreds of files flushes the
// database a few times, not twice per file, which under a busy disk made the pass many times
// slower than the moves themselves.
TEST_F(OrganizerEngineTest, APassFlushesTheJournalPerBatchNotPerFile) {
  auto config = this->config({"D:\\Entrada"});
  constexpr int kFiles = 300;
  // Each file gets its own contents, since equal ones would be planned as repeats and not as
  // moves.
  for (int i = 0; i < kFiles; ++i) put_old(fmt::format("D:\\Entrada\\IMG_{}.jpg", i), std::to_string(i));
  // The 41st flush would fail: a journal written per file would meet it.
  pc_.pc().faults().fail_next("FlushFileBuffers", 1, win::kDiskFull, 40);
  auto report = pass(config);
  EXPECT_EQ(report.failed, 0) << report.first_error.value_or("");
  EXPECT_EQ(report.to_year, kFiles);
  // The fault is still armed, so the pass made at most 40 flushes; two for each of the 300 files
  // would have been 600.
  EXPECT_EQ(pc_.pc().faults().remaining("FlushFileBuffers"), 1);
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM acciones WHERE tipo = 'mover' AND estado = 'hecha'"),
            std::to_string(kFiles));
}

TEST_F(OrganizerEngineTest, EmptiedInputSubfoldersGoUpToTheInputFolder) {
  auto config = this->config({"D:\\Entrada"});
  put_old("D:\\Entrada\\viaje\\dia 1\\a.jpg", "a");
  put_old("D:\\Entrada\\Sin fecha\\b.jpg", "b");
  // A desktop.ini does not count as content: viaje is removed even though this file is still in
  // it.
  pc_.write("D:\\Entrada\\viaje\\desktop.ini", "[.ShellClassInfo]");
  auto report = pass(config);
  EXPECT_EQ(report.to_year, 2);
  // Both levels of viaje are gone. Sin fecha stays although it is empty now, and so does the input
  // folder itself.
  EXPECT_EQ(tree("D:\\Entrada"), std::vector<std::string>{"Sin fecha"});
}

TEST_F(OrganizerEngineTest, StoredRowsNeverTakeTheWalkIntoTheDriveTheProfileOrTheTrash) {
  // Rows an import or an older version may have written: a drive, the library root, the profile,
  // and one sound folder that holds a trash folder of its own.
  auto config = this->config({"D:\\", "D:\\Biblioteca", "C:\\Users\\usuario", "D:\\Datos"});
  // This photo, the trashed copies and the album link share the same contents, so a walk that
  // strayed into them would find repeats and plan to trash them.
  put_old("D:\\Biblioteca\\Imágenes\\2025\\a.jpg", "a");
  put_old("D:\\.quib\\papelera\\1\\a.jpg", "a");
  pc_.mkdirs("D:\\Biblioteca\\Álbumes\\Viaje");
  ASSERT_TRUE(os().files().create_hard_link("D:\\Biblioteca\\Álbumes\\Viaje\\a.jpg",
                                            "D:\\Biblioteca\\Imágenes\\2025\\a.jpg"));
  put_old("D:\\Biblioteca\\Aplicaciones\\Juego\\icono.png", "png");
  put_old("D:\\Juegos\\portada.jpg", "portada");
  put_old("C:\\Users\\usuario\\Pictures\\p.jpg", "p");
  put_old("C:\\Users\\usuario\\AppData\\Local\\Programa\\logo.png", "logo");
  put_old("D:\\Datos\\foto.jpg", "foto");
  put_old("D:\\Datos\\.quib\\papelera\\1\\a.jpg", "a");
  // Snapshot of the library before the apply, for the comparison below.
  const auto library = tree("D:\\Biblioteca");
  auto plan = organizer::build_organize_plan(config);
  // A refused row gives a problem, in the order of the rows, and does not stop the sound one after
  // it from being walked.
  EXPECT_EQ(plan.problems,
            (std::vector<std::string>{
                "Quib no puede tocar «D:\\»: es la raíz de una unidad.",
                "Quib no puede tocar «D:\\Biblioteca»: contiene tu biblioteca.",
                "Quib no puede tocar «C:\\Users\\usuario»: es tu carpeta de usuario entera."}));
  std::vector<std::string> planned;
  for (const auto& item : plan.items) planned.push_back(item.path);
  // The trash folder inside D:\Datos is skipped as well, though the folder around it is accepted.
  EXPECT_EQ(planned, std::vector<std::string>{"D:\\Datos\\foto.jpg"});
  auto report = apply(config, plan);
  EXPECT_EQ(report.to_year, 1);
  EXPECT_EQ(report.duplicates, 0);
  auto after = tree("D:\\Biblioteca");
  // The arriving photo is the one expected change in the library; with it taken out, the tree must
  // equal the snapshot.
  std::erase(after, "Imágenes\\2025\\foto.jpg");
  EXPECT_EQ(after, library);
  EXPECT_EQ(tree("D:\\Datos"), (std::vector<std::string>{".quib", ".quib\\papelera",
                                                          ".quib\\papelera\\1",
                                                          ".quib\\papelera\\1\\a.jpg"}));
  EXPECT_TRUE(pc_.exists("D:\\Juegos\\portada.jpg"));
  EXPECT_TRUE(pc_.exists("C:\\Users\\usuario\\Pictures\\p.jpg"));
}

// Rows that name another user's folders by another way (the junction every Windows has, one in
// the user's own documents) are refused by where they lead, and the walk of a sound input folder
// leaves the keepsake of the retired previous system as it is.
TEST_F(OrganizerEngineTest, AnotherUsersFolderByAJunctionAndTheKeepsakeAreLeftAlone) {
  put_old("C:\\Users\\Otro\\Pictures\\de-otro.jpg", "de otro");
  // Both junctions lead to the same folder: the first stored row reaches C:\Users\Otro\Pictures
  // through C:\Documents and Settings, the second through De Otro. By their text neither path lies
  // under C:\Users\Otro, so comparing the text alone would let them pass.
  ASSERT_TRUE(os().files().create_junction("C:\\Documents and Settings", "C:\\Users"));
  pc_.mkdirs("C:\\Users\\usuario\\Documents");
  ASSERT_TRUE(os().files().create_junction("C:\\Users\\usuario\\Documents\\De Otro",
                                           "C:\\Users\\Otro"));
  const std::string keepsake =
      "D:\\Biblioteca\\Documentos\\Sistema antiguo de almacenamiento (recuerdo)";
  put_old(keepsake + "\\Sistema gestión almacenamiento\\fondo.jpg", "fondo");
  put_old("D:\\Biblioteca\\Documentos\\escaneo.jpg", "escaneo");
  // The third row is a folder inside the library and is accepted, unlike the library root in the
  // test above.
  auto config = this->config({"C:\\Documents and Settings\\Otro\\Pictures",
                              "C:\\Users\\usuario\\Documents\\De Otro\\Pictures",
                              "D:\\Biblioteca\\Documentos"});
  auto plan = organizer::build_organize_plan(config);
  // The messages quote the path as it was stored, not the folder it leads to, so the user can
  // recognise the row.
  EXPECT_EQ(plan.problems,
            (std::vector<std::string>{
                "Quib no puede tocar «C:\\Documents and Settings\\Otro\\Pictures»: es de otro "
                "usuario de este PC.",
                "Quib no puede tocar «C:\\Users\\usuario\\Documents\\De Otro\\Pictures»: es de "
                "otro usuario de este PC."}));
  std::vector<std::string> planned;
  for (const auto& item : plan.items) planned.push_back(item.path);
  EXPECT_EQ(planned, std::vector<std::string>{"D:\\Biblioteca\\Documentos\\escaneo.jpg"});
  EXPECT_EQ(apply(config, plan).to_year, 1);
  EXPECT_TRUE(pc_.exists("C:\\Users\\Otro\\Pictures\\de-otro.jpg"));
  EXPECT_TRUE(pc_.exists(keepsake + "\\Sistema gestión almacenamiento\\fondo.jpg"));
}

TEST_F(OrganizerEngineTest, AFileOfTwoOverlappingInputFoldersIsPlannedOnce) {
  // The second folder lies inside the first, so the walk meets a.jpg twice. Planned twice, its
  // second move would find the file already gone.
  auto config = this->config({"D:\\Entrada", "D:\\Entrada\\Cámara"});
  put_old("D:\\Entrada\\Cámara\\a.jpg", "a");
  auto plan = organizer::build_organize_plan(config);
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].action.kind, ActionKind::toYear);
  // The plan above was not applied, so this pass makes a new one and runs it to the end.
  EXPECT_EQ(pass(config).failed, 0);
}

TEST_F(OrganizerEngineTest, AStoppedApplyDoesNoMoreItemsButClosesItsRun) {
  auto config = this->config({"D:\\Entrada"});
  put_old("D:\\Entrada\\a.jpg", "a");
  put_old("D:\\Entrada\\b.jpg", "b");
  auto plan = organizer::build_organize_plan(config);
  std::stop_source stop;
  // Stopped before the apply begins, so not even the first item is done.
  stop.request_stop();
  auto ctx = context();
  auto report = organizer::apply_organize_plan(ctx, config, plan.items, trash::RunOrigin::Manual,
                                               stop.get_token());
  // A stop is not an error: a report still comes back, with nothing counted.
  ASSERT_TRUE(report);
  EXPECT_EQ(report->to_year, 0);
  EXPECT_TRUE(pc_.exists("D:\\Entrada\\a.jpg"));
  // The run's end time must be written even then, or the run would look as if it were still going.
  EXPECT_NE(scalar(db_, "SELECT fin FROM ejecuciones"), "NULL");
}

TEST_F(OrganizerEngineTest, AlbumRowsFollowAReSortedPhoto) {
  auto config = this->config({});
  const std::string from = "D:\\Biblioteca\\Imágenes\\2019\\03 Marzo\\2019-03-05.jpg";
  const std::string to = "D:\\Biblioteca\\Imágenes\\2019\\2019-03-05.jpg";
  put_old(from, "foto");
  // The second row points to another photo and must come out unchanged, which shows that the
  // update goes by the path of the moved file.
  exec(db_, "INSERT INTO albumes_enlaces VALUES ('D:\\Biblioteca\\Álbumes\\A\\x.jpg', '" + from +
                "'), ('D:\\Biblioteca\\Álbumes\\B\\y.jpg', 'D:\\otra.jpg')");
  auto report = pass(config);
  EXPECT_EQ(report.to_year, 1);
  EXPECT_EQ(report.failed, 0);
  EXPECT_TRUE(pc_.exists(to));
  EXPECT_EQ(query_rows(db_, "SELECT ruta_biblioteca FROM albumes_enlaces ORDER BY ruta_album"),
            (Rows{{to}, {"D:\\otra.jpg"}}));
}

TEST_F(OrganizerEngineTest, AnUndoneReSortTakesTheAlbumRowsBack) {
  auto config = this->config({});
  const std::string from = "D:\\Biblioteca\\Imágenes\\2019\\03 Marzo\\2019-03-05.jpg";
  const std::string to = "D:\\Biblioteca\\Imágenes\\2019\\2019-03-05.jpg";
  const std::string album = "D:\\Biblioteca\\Álbumes\\Viaje\\x.jpg";
  put_old(from, "foto");
  pc_.mkdirs("D:\\Biblioteca\\Álbumes\\Viaje");
  // The album entry is a hard link, a second name for the same file, so the move does not break
  // it; what goes stale is the path in the database row.
  ASSERT_TRUE(os().files().create_hard_link(album, from));
  ASSERT_TRUE(albums::save_album_link(db_, album, from));
  ASSERT_EQ(pass(config).to_year, 1);
  const std::string row = "SELECT ruta_biblioteca FROM albumes_enlaces";
  ASSERT_EQ(scalar(db_, row), to);
  // The id of the move in the journal, which the undo below takes.
  const auto move = std::stoll(scalar(db_, "SELECT id FROM acciones WHERE tipo = 'mover'"));

  auto ctx = context();
  // The undo is journalled as a run of its own; its run_id is what allows it to be undone in turn
  // further down.
  auto undone = trash::undo_action_in_run(ctx, move);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->failed, 0u) << undone->first_error.value_or("");
  EXPECT_TRUE(pc_.exists(from));
  // The file and its album row must go back together. A row still holding the new path would name
  // a photo that is no longer there.
  EXPECT_EQ(scalar(db_, row), from);
  // With the album file gone, the row is what a rebuild restores.
  ASSERT_TRUE(os().files().delete_file(album));
  auto missing = albums::count_missing_album_links(db_, kOrganizerRoot);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 1u);
  auto rebuilt = albums::rebuild_albums(ctx, db_);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->done, 1u);
  auto linked = os().files().information(album);
  auto photo = os().files().information(from);
  ASSERT_TRUE(linked && photo);
  // Equal file indexes show that the rebuild made a hard link to the photo and not a copy of it.
  EXPECT_EQ(linked->file_index, photo->file_index);

  // Redoing the undone run takes the row along once more.
  auto redone = trash::undo_whole_run(ctx, undone->run_id);
  ASSERT_TRUE(redone);
  EXPECT_EQ(redone->done, 1u) << redone->first_error.value_or("");
  EXPECT_EQ(scalar(db_, row), to);
}

TEST_F(OrganizerEngineTest, AFailedAlbumRowCountsAsAFailureButTheMoveStays) {
  auto config = this->config({});
  const std::string from = "D:\\Biblioteca\\Imágenes\\2019\\03 Marzo\\2019-03-05.jpg";
  put_old(from, "foto");
  exec(db_, "INSERT INTO albumes_enlaces VALUES ('D:\\Biblioteca\\Álbumes\\A\\x.jpg', '" + from + "')");
  // The trigger aborts any update of the album rows, so the move succeeds and just the step after
  // it fails, with the trigger's text as the error.
  exec(db_,
       "CREATE TRIGGER bloquea BEFORE UPDATE ON albumes_enlaces BEGIN SELECT RAISE(ABORT, "
       "'álbumes bloqueados'); END");
  auto report = pass(config);
  EXPECT_EQ(report.to_year, 1);
  // One photo counts twice here: its move as done and its album row as failed.
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(report.first_error, "álbumes bloqueados");
  EXPECT_TRUE(pc_.exists("D:\\Biblioteca\\Imágenes\\2019\\2019-03-05.jpg"));
  // The run's own error count stays at 0, because the journalled move did succeed.
  EXPECT_EQ(scalar(db_, "SELECT errores FROM ejecuciones"), "0");
}

class TestCopyTest : public OrganizerFixture {
 protected:
  std::string test_dir() { return organizer::test_copy_dir(); }
};

TEST_F(TestCopyTest, TheSampleIsSpreadAndBounded) {
  // The expected names fit a step of 899 / 300 = 2 in whole numbers: IMG_0000, IMG_0002 and so on
  // up to 299 * 2 = 598. If the empty file counted, 900 / 300 would make the step 3 and IMG_0598
  // would be missed.
  for (int i = 0; i < 899; ++i) {
    pc_.write(fmt::format("D:\\Biblioteca\\Imágenes\\2020\\IMG_{:04}.jpg", i), "f");
  }
  pc_.write("D:\\Biblioteca\\Imágenes\\vacía.jpg", "");
  ASSERT_TRUE(organizer::make_test_copy(test_dir(), kOrganizerRoot));
  const std::string bridge = organizer::test_copy_bridge_dir();
  auto names = tree(bridge);
  // 300 sampled photos plus the three extra copies checked below.
  EXPECT_EQ(names.size(), 303u);
  EXPECT_TRUE(pc_.exists(bridge + "\\IMG_0000.jpg"));
  EXPECT_TRUE(pc_.exists(bridge + "\\IMG_0598.jpg"));
  EXPECT_FALSE(pc_.exists(bridge + "\\IMG_0001.jpg"));
  EXPECT_FALSE(pc_.exists(bridge + "\\IMG_0600.jpg"));
  for (const char* copy : {"copia de IMG_0000.jpg", "copia de IMG_0002.jpg", "copia de IMG_0004.jpg"}) {
    EXPECT_TRUE(pc_.exists(bridge + "\\" + copy)) << copy;
  }
  // The library of the test copy starts with its two folders and no files in them.
  EXPECT_EQ(tree(organizer::test_copy_library_dir()),
            (std::vector<std::string>{"Imágenes", "Vídeos"}));
}

TEST_F(TestCopyTest, AHeldFileStaysAndIsCounted) {
  pc_.write(organizer::test_copy_bridge_dir() + "\\a.jpg", "12345");
  pc_.write(organizer::test_copy_bridge_dir() + "\\b.jpg", "123");
  auto held = hold_open(pc_, organizer::test_copy_bridge_dir() + "\\a.jpg");
  auto removed = organizer::remove_test_copy();
  // Just b.jpg goes, so its 3 bytes are freed; the 5 bytes of the held a.jpg do not count.
  EXPECT_EQ(removed.bytes_freed, 3u);
  EXPECT_EQ(removed.message,
            "No se pudo quitar del todo la copia de prueba de Quib: quedan 1 elementos en uso.");
  // The handle is still open, so a second attempt leaves the same file and gives the same message.
  EXPECT_EQ(organizer::remove_test_copy().message, removed.message);
}

TEST_F(TestCopyTest, ATestCopyThatIsALinkGoesAsTheLink) {
  put_old("D:\\Fotos reales\\Puente iPhone\\mía.jpg", "mía");
  const std::string parent = *winpath::parent(test_dir());
  pc_.mkdirs(parent);
  // The test copy's path now leads to a folder of real photos, so a removal that followed the link
  // would delete them.
  ASSERT_TRUE(os().files().create_junction(test_dir(), "D:\\Fotos reales"));
  auto removed = organizer::remove_test_copy();
  // Removing a link frees no file bytes, which also shows that nothing behind it was counted.
  EXPECT_EQ(removed.bytes_freed, 0u);
  EXPECT_EQ(removed.message, std::nullopt);
  // Asks about the link itself and not its target, so the empty answer means that the link is
  // gone.
  EXPECT_FALSE(os().files().stat(test_dir(), platform::Follow::NoLinks));
  EXPECT_EQ(pc_.read("D:\\Fotos reales\\Puente iPhone\\mía.jpg"), "mía");

  // A link that cannot be removed stays, and nothing goes through it.
  ASSERT_TRUE(os().files().create_junction(test_dir(), "D:\\Fotos reales"));
  // Gives make_test_copy something to sample, so a copy written through the link would show up in
  // the real folder.
  pc_.write("D:\\Biblioteca\\Imágenes\\2020\\muestra.jpg", "m");
  const auto real_photos = tree("D:\\Fotos reales");
  pc_.pc().faults().fail_next("RemoveDirectory", 1, win::kAccessDenied);
  EXPECT_EQ(organizer::remove_test_copy().message, std::nullopt);
  // The removal above used up the first fault; it is armed again so that make_test_copy cannot
  // remove the link either.
  pc_.pc().faults().fail_next("RemoveDirectory", 1, win::kAccessDenied);
  // It must give up here: going on would put the sample among the real photos.
  EXPECT_FALSE(organizer::make_test_copy(test_dir(), kOrganizerRoot));
  EXPECT_EQ(tree("D:\\Fotos reales"), real_photos);

  // Without a fault the link is removed first and a real folder takes its place, which the next
  // line checks by looking at the path without following links.
  ASSERT_TRUE(organizer::make_test_copy(test_dir(), kOrganizerRoot));
  EXPECT_FALSE(os().files().stat(test_dir(), platform::Follow::NoLinks)->is_name_surrogate());
  EXPECT_EQ(pc_.read("D:\\Fotos reales\\Puente iPhone\\mía.jpg"), "mía");
}

}  // namespace
}  // namespace quib::test
