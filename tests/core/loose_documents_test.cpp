// Loose documents of Descargas and the Escritorio filed into Documentos by year, on a small PC
// whose library root is D:\.
#include "core/maintenance/loose_documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "core/space_test_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

using maintenance::LooseDocument;
using std::chrono::hours;

// Documents are placed with a chosen last-write time, because both the age limit and the year
// folder are worked out from it.
class LooseDocumentsTest : public test::SpaceFixture {
 protected:
  // The time is set after the content, since writing the file would change it again.
  void written(const std::string& path, std::chrono::system_clock::time_point at,
               const std::string& content = "doc") {
    pc_.write(path, content);
    set_modified_tree(path, at);
  }
  platform::FileTime now() {
    return std::chrono::time_point_cast<platform::FileDuration>(test::test_time());
  }
};

// The two folders have different age limits. In Descargas 48 hours is old enough and 23 is not; in
// the Escritorio 31 days is enough and 10 is not. All other files are near misses, each kept out
// for one reason.
TEST_F(LooseDocumentsTest, OldEnoughDocumentsMoveIntoTheYearOfTheirLastWrite) {
  const auto t = test::test_time();
  written("D:\\Descargas\\factura.PDF", t - hours{48}, "factura");
  // Written at 23:30 UTC on New Year's Eve: already 2025 on the PC's clock (Madrid).
  written("D:\\Descargas\\presupuesto.xlsx", *parse_rfc3339("2024-12-31T23:30:00Z"), "nuevo");
  // Takes the name that the new presupuesto.xlsx would get, so the move has to choose another one
  // and leave this content alone.
  written("D:\\Documentos\\2025\\presupuesto.xlsx", t - hours{24 * 90}, "viejo");
  // Office gives the prefix ~$ to the small owner file it keeps beside an open document.
  written("D:\\Descargas\\~$factura.docx", t - hours{48});
  written("D:\\Descargas\\oculto.pdf", t - hours{48});
  ASSERT_TRUE(os().files().set_attributes("D:\\Descargas\\oculto.pdf", platform::attr::kHidden));
  written("D:\\Descargas\\libro.xlsx", t - hours{48});
  written("D:\\Descargas\\foto.jpg", t - hours{48});
  written("D:\\Descargas\\sinextension", t - hours{48});
  written("D:\\Descargas\\sub\\interior.pdf", t - hours{48});
  written("D:\\Descargas\\reciente.pdf", t - hours{23});
  written("D:\\Descargas\\futuro.pdf", t + hours{24 * 400});
  // A folder with a document's name and a sufficient age: only its being a folder keeps it out of
  // the list.
  pc_.mkdirs("D:\\Descargas\\tesis.pdf");
  set_modified_tree("D:\\Descargas\\tesis.pdf", t - hours{48});
  written("D:\\Escritorio\\informe.docx", t - hours{24 * 10});
  written("D:\\Escritorio\\antiguo.odt", t - hours{24 * 31}, "antiguo");
  // Opened after the file is written and kept in a variable, because the file must stay in use
  // while the search runs; libro.xlsx is old enough and would otherwise be found.
  auto holder = test::hold_open(pc_, "D:\\Descargas\\libro.xlsx");

  auto found = maintenance::find_loose_documents("D:\\", now());
  // The comparison includes the order: Descargas before the Escritorio. The upper-case .PDF is
  // accepted and keeps its spelling.
  EXPECT_EQ(found, (std::vector<LooseDocument>{
                       {"D:\\Descargas\\factura.PDF", "D:\\Documentos\\2025"},
                       {"D:\\Descargas\\presupuesto.xlsx", "D:\\Documentos\\2025"},
                       {"D:\\Escritorio\\antiguo.odt", "D:\\Documentos\\2025"},
                   }));
  auto ctx = context();
  auto outcome = maintenance::move_loose_documents(ctx, found, trash::RunOrigin::Programada);
  EXPECT_EQ(outcome.moved, 3u);
  EXPECT_EQ(outcome.first_error, std::nullopt);
  EXPECT_EQ(pc_.read("D:\\Documentos\\2025\\factura.PDF"), "factura");
  EXPECT_EQ(pc_.read("D:\\Documentos\\2025\\presupuesto (2).xlsx"), "nuevo");
  EXPECT_EQ(pc_.read("D:\\Documentos\\2025\\presupuesto.xlsx"), "viejo");
  EXPECT_EQ(pc_.read("D:\\Documentos\\2025\\antiguo.odt"), "antiguo");
  // Grouping folds equal rows, so a single row with the count 3 shows that the three moves agree
  // in description, origin, type, state and reason.
  EXPECT_EQ(rows("SELECT e.descripcion, e.origen, a.tipo, a.estado, a.motivo, COUNT(*) FROM "
                 "acciones a JOIN ejecuciones e ON e.id = a.ejecucion_id WHERE e.id < 9000 "
                 "GROUP BY 1, 2, 3, 4, 5"),
            (test::Rows{{"Documentos sueltos a Documentos", "programada", "mover", "hecha",
                         "Documento suelto: a Documentos", "3"}}));
  for (const char* stays :
       {"D:\\Descargas\\~$factura.docx", "D:\\Descargas\\oculto.pdf", "D:\\Descargas\\libro.xlsx",
        "D:\\Descargas\\foto.jpg", "D:\\Descargas\\sinextension", "D:\\Descargas\\sub\\interior.pdf",
        "D:\\Descargas\\reciente.pdf", "D:\\Descargas\\futuro.pdf", "D:\\Escritorio\\informe.docx"}) {
    EXPECT_TRUE(pc_.exists(stays)) << stays;
  }
}

// An empty list must not leave a run behind in the journal.
TEST_F(LooseDocumentsTest, NothingFoundWritesNoRunAndAFailureIsKept) {
  auto ctx = context();
  auto none = maintenance::move_loose_documents(ctx, {}, trash::RunOrigin::Manual);
  EXPECT_EQ(none.moved, 0u);
  EXPECT_EQ(runs(), test::Rows{});
  written("D:\\Descargas\\a.pdf", test::test_time() - hours{48}, "a");
  auto found = maintenance::find_loose_documents("D:\\", now());
  // The vanished file goes first on purpose: the real one after it must still be moved, which
  // shows that a failure does not end the loop.
  found.insert(found.begin(), LooseDocument{"D:\\Descargas\\ya-no.pdf", "D:\\Documentos\\2025"});
  auto outcome = maintenance::move_loose_documents(ctx, found, trash::RunOrigin::Manual);
  EXPECT_EQ(outcome.moved, 1u);
  EXPECT_EQ(outcome.first_error, "«D:\\Descargas\\ya-no.pdf» ya no existe.");
  EXPECT_EQ(pc_.read("D:\\Documentos\\2025\\a.pdf"), "a");
}

}  // namespace
}  // namespace quib
