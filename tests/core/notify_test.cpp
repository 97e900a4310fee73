// Windows notices: the toast document, the application identity, the throttle of each tag with
// the notices switch, and the texts of the watchdog and low-space notices.
#include "core/maintenance/notify.h"

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "core/maintenance/system_disk_usage.h"
#include "core/space_test_support.h"
#include "support/pc_log.h"

namespace quib::maintenance {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

class NoticeTest : public test::SpaceFixture {
 protected:
  // Reads the whole log again on each call. Entries pile up during a test, so tests that send
  // several notices compare with an earlier count or look at the last entry.
  std::vector<nlohmann::json> toasts() { return test::log_lines(pc_, "notifications.jsonl"); }
  // The clock stands still at that time until the next call, which lets stored times be compared
  // to the second.
  void at(std::chrono::system_clock::time_point when) { pc_.pc().set_fixed_clock(when); }
};

TEST_F(NoticeTest, TheToastDocumentEscapesTitleAndBody) {
  ASSERT_TRUE(show_toast("<b>&", "\"di\" 'hola'"));
  auto shown = toasts();
  ASSERT_EQ(shown.size(), 1u);
  // The apostrophes stay as they are, since XML allows them in element text.
  EXPECT_EQ(shown[0]["xml"],
            "<toast><visual><binding template=\"ToastGeneric\"><text>&lt;b&gt;&amp;</text>"
            "<text>&quot;di&quot; 'hola'</text></binding></visual></toast>");
}

// A disk's name may hold characters that XML forbids: they are dropped (an invalid byte becomes
// U+FFFD), since LoadXml refuses the whole document, as the emulated one does.
TEST_F(NoticeTest, CharactersThatXmlForbidsAreDroppedFromTheToast) {
  // Of the control characters, \x01 and \x1F go, while \x7F, tab, CR and LF are allowed by XML and
  // stay. The two three-byte sequences in the body are U+FFFE and U+FFFF, which are dropped. The
  // lone \xFF is not valid UTF-8 and is replaced.
  ASSERT_TRUE(show_toast("El disco \x01USB\x1F\x7F puede fallar", "a\tb\xEF\xBF\xBE\xEF\xBF\xBF c\xFF\r\n"));
  auto shown = toasts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["xml"],
            "<toast><visual><binding template=\"ToastGeneric\"><text>El disco USB\x7F puede "
            "fallar</text><text>a\tb c\xEF\xBF\xBD\r\n</text></binding></visual></toast>");

  struct Case {
    const char* text;  // the text of the toast's one element
    bool loads;
  };
  // These texts go straight to the notification service, past the cleaning in show_toast. A
  // character reference is judged like the character it names, so "&#1;" fails just as a raw \x01
  // does. \xC0\x80 is an overlong form of NUL and not valid UTF-8; the last row holds U+10FFFF,
  // the highest code point, both as a reference and in raw bytes.
  const Case cases[] = {{"\x01", false}, {"&#1;", false},        {"&#x1F;", false}, {"\xEF\xBF\xBE", false},
                        {"&#xFFFF;", false}, {"\xC0\x80", false}, {"\xFF", false},   {"&#9;\t", true},
                        {"&#x10FFFF;\xF4\x8F\xBF\xBF", true}};
  for (const Case& c : cases) {
    auto loaded = os().notifications().show("app.quib.desktop", std::string("<toast>") + c.text + "</toast>");
    EXPECT_EQ(loaded.has_value(), c.loads) << c.text;
    if (!loaded) {
      EXPECT_EQ(loaded.error().code, 0xC00CE556u) << c.text;
    }
  }
}

// The id is registered for the user, whether or not a shortcut exists.
TEST_F(NoticeTest, TheIdentityIsRegisteredForTheUser) {
  ASSERT_TRUE(show_toast("t", "b"));
  EXPECT_EQ(toasts().back()["aumid"], "app.quib.desktop");
  auto name = os().registry().value(platform::Hive::CurrentUser,
                                    "Software\\Classes\\AppUserModelId\\app.quib.desktop",
                                    "DisplayName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text, "Quib");
}

// Where the registry refuses, only the Start menu shortcut names Quib's id.
TEST_F(NoticeTest, WithoutTheRegistrationTheIdentityIsQuibsOnlyWithItsStartMenuShortcut) {
  // Many failures are armed because a single one would leave the later calls of this test free to
  // register the id.
  pc_.pc().faults().fail_next("RegSetValue", 100, win::kAccessDenied);
  // With neither registration nor shortcut, the notice goes out under the identity of Windows
  // PowerShell.
  EXPECT_EQ(toast_app_id(),
            "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(toast_app_id().size(), 76u);
  pc_.write("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quib.lnk");
  EXPECT_EQ(toast_app_id(), "app.quib.desktop");
  // The shortcut for all users is removed first, so the one in the user's own Start menu is what
  // gives the id below.
  ASSERT_TRUE(os().files().delete_file(
      "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quib.lnk"));
  pc_.write("C:\\Users\\usuario\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Quib.lnk");
  ASSERT_TRUE(show_toast("t", "b"));
  EXPECT_EQ(toasts().back()["aumid"], "app.quib.desktop");
}

// Each row: the stored aviso_vigilante (or none), the time of the new notice, whether it shows.
TEST_F(NoticeTest, EachTagWaitsItsWindowFromTheLastNotice) {
  const auto t = test::test_time();
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::chrono::system_clock::time_point now;
    bool shown;
  };
  // The window is 12 hours and its end counts as over: 11 h 59 min is silent, 12 h shows. A stored
  // time in the future holds notices back only up to one window ahead; beyond that, or when it is
  // no time at all, it is ignored. Otherwise a date such as 2031 would silence the tag for years.
  const Case cases[] = {
      {"first", std::nullopt, t, true},
      {"11 h 59 min later", format_rfc3339_utc(t), t + 11h + 59min, false},
      {"12 h later", format_rfc3339_utc(t), t + 12h, true},
      {"not a time", "ayer", t, true},
      {"exactly one window ahead", format_rfc3339_utc(t + 12h), t, false},
      {"one second more ahead", format_rfc3339_utc(t + 12h + 1s), t, true},
      {"years ahead", "2031-01-01T00:00:00Z", t, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::exec(db_, "DELETE FROM ajustes WHERE clave = 'aviso_vigilante'");
    if (c.stored) set("aviso_vigilante", *c.stored);
    at(c.now);
    const std::size_t before = toasts().size();
    send_notice(db_, kWatchdogTag, kWatchdogHours, "Título", "Cuerpo");
    EXPECT_EQ(toasts().size(), before + (c.shown ? 1 : 0));
    // A shown notice stores its own time. One held back leaves the old value alone, so repeated
    // attempts do not lengthen the wait.
    EXPECT_EQ(setting("aviso_vigilante"), c.shown ? format_rfc3339_utc(c.now) : c.stored);
  }
  // Other tags keep their own windows.
  at(t);
  // Five rows above showed a notice. The two new tags add one each and the repeated first tag is
  // held back, which makes seven.
  send_notice(db_, "disco_nuevo:AAAA0001", 168, "Disco E: conectado", "x");
  send_notice(db_, "disco_nuevo:AAAA0002", 168, "Disco F: conectado", "x");
  send_notice(db_, "disco_nuevo:AAAA0001", 168, "Disco E: conectado", "x");
  EXPECT_EQ(toasts().size(), 7u);
}

TEST_F(NoticeTest, AToastThatFailsStillUsesUpItsWindow) {
  pc_.pc().faults().fail_next("ToastNotifier::Show", 1, 0x803E0105);
  send_notice(db_, kLowSpaceTag, kLowSpaceHours, "Queda poco espacio en C:", "x");
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(setting("aviso_poco_espacio"), format_rfc3339_utc(test::test_time()));
  // The armed failure was used up by the first call, so the log stays empty this time because of
  // the stored time and not because of an error.
  send_notice(db_, kLowSpaceTag, kLowSpaceHours, "Queda poco espacio en C:", "x");
  EXPECT_TRUE(toasts().empty());
}

TEST_F(NoticeTest, TheSwitchSilencesThrottledNoticesOnly) {
  struct Case {
    const char* avisos;
    bool on;
  };
  // Only the exact text "0" turns notices off; "00", an empty value and "no" leave them on.
  for (const Case& c : {Case{"0", false}, Case{"00", true}, Case{"", true}, Case{"no", true}}) {
    SCOPED_TRACE(c.avisos);
    // The pattern removes the switch itself along with the stored time of every tag, so the switch
    // is set again right after.
    test::exec(db_, "DELETE FROM ajustes WHERE clave LIKE 'aviso%'");
    set("avisos", c.avisos);
    EXPECT_EQ(notices_enabled(db_), c.on);
    const std::size_t before = toasts().size();
    send_notice(db_, kWatchdogTag, kWatchdogHours, "Quib no puede trabajar solo", "x");
    EXPECT_EQ(toasts().size(), before + (c.on ? 1 : 0));
    // A notice silenced by the switch stores no time, so it does not use up the window for when
    // notices are turned on again.
    EXPECT_EQ(setting("aviso_vigilante").has_value(), c.on);
  }
  set("avisos", "0");
  // The switch is off at this point. The repair notices show all the same; they are not even given
  // the database that holds it.
  notify_database_repaired(std::string("03/03/2025 04:00"));
  notify_database_repaired(std::nullopt);
  auto shown = toasts();
  ASSERT_GE(shown.size(), 2u);
  // The loop has already logged toasts, so the two repair notices are found by counting back from
  // the end.
  EXPECT_EQ(shown[shown.size() - 2]["xml"],
            toast_xml("Quib ha reparado su base de datos",
                      "Estaba dañada. Quib ha recuperado tus ajustes, reglas, historial y "
                      "papelera de la copia del 03/03/2025 04:00; ningún archivo tuyo se ha "
                      "tocado. Volverá a analizar tus discos."));
  EXPECT_EQ(shown.back()["xml"],
            toast_xml("Quib ha reparado su base de datos",
                      "Estaba dañada y no había copia de seguridad. La antigua se ha guardado "
                      "aparte y ningún archivo tuyo se ha tocado. Quib volverá a analizar tus "
                      "discos."));
  ASSERT_TRUE(set_notices_enabled(db_, true));
  EXPECT_EQ(setting("avisos"), "1");
}

TEST(WatchdogNotice, TitleAndBodyByLabel) {
  using status::StatusItem;
  using status::StatusLevel;
  struct Case {
    const char* label;
    NoticeText expected;
  };
  // A disk label starts with "Disco" followed by the disk's name, here itself "Disco Samsung", and
  // the title says the word just once. A label without a text of its own, as in the last row, gets
  // "Quib: " and the label as title and the item's detail as body; the other rows ignore the
  // detail.
  const Case cases[] = {
      {"Última pasada", {"Quib no puede trabajar solo", "Abre Quib y pulsa «Reparar»."}},
      {"Segundo plano", {"Quib no puede trabajar solo", "Abre Quib y pulsa «Reparar»."}},
      {"Disco Disco Samsung",
       {"El disco Samsung puede fallar", "Haz una copia de tus archivos cuanto antes."}},
      {"iCloud Drive", {"iCloud está cerrado", "Ábrelo para que lleguen las fotos del iPhone."}},
      {"Fotos del iPhone",
       {"iCloud está cerrado", "Ábrelo para que lleguen las fotos del iPhone."}},
      {"Puente del iPhone",
       {"Fotos del iPhone que no llegan", "Abre iCloud para que terminen de bajar."}},
      {"Carpetas de Windows", {"Quib: Carpetas de Windows", "el detalle"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watchdog_notice_text(StatusItem{c.label, StatusLevel::Error, "el detalle", {}}),
              c.expected)
        << c.label;
  }
}

class LowSpaceTextTest : public NoticeTest {
 protected:
  // Stores each program on C: and lists its key as movable: "uno" and "dos" give ["uno","dos"].
  // Keys go into the SQL and the JSON as they are, so they must not contain quotes.
  void programs(const std::vector<std::pair<std::string, std::uint64_t>>& sizes) {
    std::string movable = "[";
    for (const auto& [key, bytes] : sizes) {
      test::exec(db_,
                 "INSERT INTO programas (clave, nombre, ruta, unidad, tamano, desinstalador, "
                 "origen, visible) VALUES ('" + key + "', '" + key + "', 'C:\\Program Files\\" +
                     key + "', 'C:', " + std::to_string(bytes) + ", 'C:\\u.exe', 'escritorio', 1)");
      // The text starts as a single "[", so a length above 1 means that a key is already there and
      // a comma is needed.
      movable += (movable.size() > 1 ? ",\"" : "\"") + key + "\"";
    }
    set("programas_movibles", movable + "]");
  }
};

TEST_F(LowSpaceTextTest, MovingBigProgramsOrWhatFillsTheDisk) {
  // 3.2 × 1024³ is 3,435,973,836.8, rounded up to a whole byte. The notices count a GB as 1024³
  // bytes.
  const std::uint64_t free = 3'435'973'837;  // 3,2 GB
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint64_t>> programs;
    std::optional<std::uint64_t> d_free;  // none: no other fixed drive
    std::string occupants;
    std::string expected;
  };
  const std::string occupants =
      serialize_occupants("2025-03-01T00:00:00Z", {{"Spotify", 2 * kGiB}, {"Steam", 5 * kGiB}});
  // The other drive must have more than twice the programs' total free: 12 GiB needs over 24 GiB,
  // and 40 GiB with exactly 80 GiB free is not enough. Then the text falls back to the stored
  // occupants, in their stored order and not by size, or to the advice to uninstall when none are
  // stored. One byte more and the move is offered, even with occupants stored.
  const Case cases[] = {
      {"two programs of 12 GiB together", {{"uno", 6 * kGiB}, {"dos", 6 * kGiB}},
       24 * kGiB + 1, "",
       "Mueve 2 programas grandes a D: para liberar 12,0 GB (3,2 GB libres)."},
      {"exactly twice free", {{"grande", 40 * kGiB}}, 80 * kGiB, occupants,
       "Quedan 3,2 GB libres y ya he liberado lo que podía. Lo que más ocupa: Spotify (2,0 GB) "
       "y Steam (5,0 GB)."},
      {"one byte more", {{"grande", 40 * kGiB}}, 80 * kGiB + 1, occupants,
       "Mueve 1 programa grande a D: para liberar 40,0 GB (3,2 GB libres)."},
      {"no other fixed drive", {{"grande", 40 * kGiB}}, std::nullopt, "",
       "Quedan 3,2 GB libres y ya he liberado lo que podía. Desinstala lo que no uses."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Several rows reuse the key "grande", and stored occupants would carry over into rows that
    // expect none, so both are cleared each time.
    test::exec(db_, "DELETE FROM programas");
    test::exec(db_, "DELETE FROM ajustes WHERE clave = 'que_ocupa_sistema'");
    programs(c.programs);
    if (!c.occupants.empty()) set("que_ocupa_sistema", c.occupants);
    // With E: gone, D: is the one other drive that a row can offer or take away.
    remove_drive('E');
    if (c.d_free) {
      set_drive('D', 1024 * kGiB, *c.d_free);
    } else {
      remove_drive('D');
    }
    set_drive('C', 256 * kGiB, free);
    EXPECT_EQ(low_space_notice_text(db_, "C:", free), c.expected);
  }
}

}  // namespace
}  // namespace quib::maintenance
