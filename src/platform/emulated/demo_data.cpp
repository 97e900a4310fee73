// The demo home PC's contents: a Spanish family's computer of the last few years.
#include "platform/emulated/demo_data.h"

namespace quib::platform::emulated::demo {
namespace {

// Holds the demo PC's contents as constant tables and hands each out as a read-only span or a
// fixed time, without copying. The tables lean on one another. The archives and copies name photos
// by their position in kPhotos, photos and recycled items point at the cameras declared first, and
// copies name documents, downloads and photos by path. Nothing checks these links, so moving a row
// or changing a date means following its references through the other tables. The functions at the
// end are the way in, and what they return stays valid for the whole run.
constexpr Camera kRedmi{"Xiaomi", "Redmi Note 8 Pro", false};
// The last field is the camera's writes_offset: true makes the JPEG builder add the UTC offset tag
// beside the capture date. Photos of the other three cameras carry a local time with no offset.
constexpr Camera kGalaxy{"samsung", "SM-G991B", true};
constexpr Camera kNikon{"NIKON CORPORATION", "NIKON D3500", false};
constexpr Camera kCanon{"Canon", "Canon EOS 2000D", false};

// Row order matters, because kArchives and kCopies refer to rows by index counted from 0. Index 7
// is the photo taken on 2023-07-14 at 18:30:12, 9 the one of 2024-02-11 at 10:02:19, and 22 the
// first row without a camera. Insert new rows at the end, or correct those indexes too. Rows
// without a camera repeat the time in their file name, since a JPEG made without a camera stores
// no date.
constexpr Photo kPhotos[] = {
    {"Pictures\\Camera Roll\\", {2019, 6, 23, 12, 45, 2}, &kRedmi},
    {"Pictures\\Camera Roll\\", {2019, 8, 15, 20, 11, 37}, &kRedmi},
    {"Pictures\\Camera Roll\\", {2019, 12, 24, 21, 30, 5}, &kRedmi},
    {"Pictures\\Camera Roll\\", {2020, 7, 4, 18, 2, 44}, &kRedmi},
    {"Pictures\\Camera Roll\\", {2021, 4, 3, 11, 20, 10}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2021, 9, 18, 17, 45, 51}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2022, 5, 29, 13, 5, 23}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2023, 7, 14, 18, 30, 12}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2023, 7, 14, 18, 31, 40}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2024, 2, 11, 10, 2, 19}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2024, 12, 25, 14, 22, 8}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2025, 4, 19, 19, 48, 33}, &kGalaxy},
    {"Pictures\\DSC_0042.JPG", {2019, 10, 12, 16, 40, 0}, &kNikon},
    {"Pictures\\DSC_0043.JPG", {2019, 10, 12, 16, 40, 7}, &kNikon},
    {"Pictures\\IMG_4521.JPG", {2020, 2, 16, 12, 15, 30}, &kCanon},
    {"Pictures\\IMG_4522.JPG", {2020, 2, 16, 12, 16, 2}, &kCanon},
    {"Pictures\\", {2022, 8, 12, 9, 30, 15}, &kGalaxy},
    {"Pictures\\foto perfil.jpg", {2023, 1, 8, 11, 0, 41}, &kGalaxy},
    {"Pictures\\Boda Laura y Javi\\DSC_1187.JPG", {2022, 9, 24, 17, 2, 10}, &kNikon},
    {"Pictures\\Boda Laura y Javi\\DSC_1190.JPG", {2022, 9, 24, 17, 5, 44}, &kNikon},
    {"Pictures\\Boda Laura y Javi\\DSC_1254.JPG", {2022, 9, 24, 19, 31, 2}, &kNikon},
    {"Pictures\\Boda Laura y Javi\\DSC_1302.JPG", {2022, 9, 24, 22, 14, 57}, &kNikon},
    {"Pictures\\WhatsApp Image 2024-02-11 at 10.15.32.jpeg", {2024, 2, 11, 10, 15, 32}, nullptr},
    {"Pictures\\WhatsApp Image 2024-06-30 at 21.47.05.jpeg", {2024, 6, 30, 21, 47, 5}, nullptr},
    {"Pictures\\WhatsApp Image 2025-01-06 at 12.03.58.jpeg", {2025, 1, 6, 12, 3, 58}, nullptr},
    {"D:\\Fotos\\2019 Verano Cádiz\\DSC_0101.JPG", {2019, 7, 28, 19, 12, 40}, &kNikon},
    {"D:\\Fotos\\2019 Verano Cádiz\\DSC_0102.JPG", {2019, 7, 28, 19, 13, 5}, &kNikon},
    {"D:\\Fotos\\2020 Navidad\\IMG_4890.JPG", {2020, 12, 24, 22, 5, 11}, &kCanon},
    {"D:\\Fotos\\2021 Asturias\\", {2021, 8, 15, 12, 15, 30}, &kGalaxy},
    {"D:\\Fotos\\", {2025, 3, 1, 17, 2, 45}, &kGalaxy},
};

// Components run from 0 to 255. With fewer pairs than photos, colours repeat, so two photos of one
// pair differ in their Exif data and not in their pixels.
constexpr std::pair<Rgb, Rgb> kPalette[] = {
    {{110, 170, 230}, {70, 120, 50}},    // field
    {{250, 180, 110}, {60, 60, 90}},     // sunset
    {{40, 40, 70}, {200, 150, 60}},      // night with lights
    {{150, 200, 240}, {230, 210, 160}},  // beach
    {{220, 220, 215}, {120, 90, 70}},    // indoors
    {{90, 140, 200}, {40, 80, 120}},     // sea
};

// No two rows share both colours, so their images differ even where the window falls in the same
// place. The window colour also gives the title bar, drawn at half its value: {240, 240, 240}
// becomes {120, 120, 120}.
constexpr Screenshot kScreenshots[] = {
    {{2023, 1, 17, 9, 30, 12}, {0, 90, 160}, {240, 240, 240}},
    {{2023, 4, 2, 18, 44, 5}, {0, 90, 160}, {255, 255, 255}},
    {{2023, 6, 21, 12, 1, 47}, {30, 110, 60}, {250, 250, 245}},
    {{2023, 11, 30, 20, 15, 0}, {30, 110, 60}, {45, 45, 48}},
    {{2024, 3, 5, 10, 15, 30}, {80, 60, 140}, {240, 240, 240}},
    {{2025, 5, 28, 16, 20, 41}, {80, 60, 140}, {255, 250, 230}},
    {{2025, 6, 9, 11, 5, 9}, {20, 20, 30}, {240, 240, 240}},
    {{2025, 6, 14, 22, 47, 33}, {20, 20, 30}, {200, 220, 255}},
};

// The view and the folder go together: both Wow32 rows install under "Program Files (x86)", the
// other machine-wide rows under "Program Files". The CurrentUser row has a location without a
// drive, so it lies inside the profile. The exe and dll are relative to the location and may
// include a subfolder, as in "program\\soffice.exe". Dates are written as year, month and day
// without separators, so "20240320" is 20 March 2024.
constexpr Program kPrograms[] = {
    {"Mozilla Firefox 124.0.1 (x64 es-ES)", Hive::LocalMachine, RegView::Native,
     "Mozilla Firefox (x64 es-ES)", "124.0.1", "Mozilla", "C:\\Program Files\\Mozilla Firefox",
     "firefox.exe", "xul.dll", "uninstall\\helper.exe", 239684, "20240320"},
    {"VLC media player", Hive::LocalMachine, RegView::Native, "VLC media player", "3.0.20",
     "VideoLAN", "C:\\Program Files\\VideoLAN\\VLC", "vlc.exe", "libvlc.dll", "uninstall.exe",
     166432, "20231118"},
    {"7-Zip", Hive::LocalMachine, RegView::Native, "7-Zip 23.01 (x64)", "23.01", "Igor Pavlov",
     "C:\\Program Files\\7-Zip", "7zFM.exe", "7z.dll", "Uninstall.exe", 5710, "20230611"},
    {"{5B0E5C6F-7A2B-4E4F-9C1D-2A8B6E3F0C71}", Hive::LocalMachine, RegView::Native,
     "LibreOffice 7.6.4.1", "7.6.4.1", "The Document Foundation", "C:\\Program Files\\LibreOffice",
     "program\\soffice.exe", "program\\mergedlo.dll", "", 1042384, "20240109"},
    {"Steam", Hive::LocalMachine, RegView::Wow32, "Steam", "2.10.91.91", "Valve Corporation",
     "C:\\Program Files (x86)\\Steam", "steam.exe", "steamclient.dll", "uninstall.exe", 583120,
     "20211226"},
    {"Notepad++", Hive::LocalMachine, RegView::Wow32, "Notepad++ (32-bit x86)", "8.6.2",
     "Notepad++ Team", "C:\\Program Files (x86)\\Notepad++", "notepad++.exe", "SciLexer.dll",
     "uninstall.exe", 14350, "20240128"},
    {"Spotify", Hive::CurrentUser, RegView::Native, "Spotify", "1.2.31.1205.g4d59ad7c",
     "Spotify AB", "AppData\\Roaming\\Spotify", "Spotify.exe", "libcef.dll", "", 402816,
     "20240105"},
};

constexpr Video kVideos[] = {
    {"Pictures\\Camera Roll\\", "isom", {2023, 7, 14, 19, 2, 33}, 34500, 48 * 1024},
    {"Pictures\\Camera Roll\\", "isom", {2024, 12, 25, 14, 30, 10}, 61200, 64 * 1024},
    {"Videos\\Cumpleaños Martina.mov", "qt  ", {2024, 3, 9, 17, 30, 0}, 95000, 40 * 1024},
    {"D:\\Fotos\\2021 Asturias\\", "isom", {2021, 8, 15, 12, 30, 1}, 22800, 32 * 1024},
};

// An Office document, a PDF or a text made when it was last written.
constexpr DemoFile document(const char* path, Content content, const char* text, LocalTime when) {
  // The size stays 0 because these kinds take their length from the text. One time serves as both
  // the document's own date and the file's time.
  return {path, content, text, 0, when, when};
}

// PDF texts are kept to ASCII, without accents, because make_pdf copies them byte for byte into
// the page; the paths may carry accents. For the Excel row the text becomes the sheet's name. Text
// rows spell out \r\n because the text is the file's content as it stands.
constexpr DemoFile kDocuments[] = {
    document("Documents\\Carta al banco.docx", Content::Word,
             "Muy señores míos: solicito la cancelación de la tarjeta terminada en 4821.",
             {2023, 10, 5, 18, 22, 40}),
    document("Documents\\Presupuesto casa 2024.xlsx", Content::Excel, "Gastos 2024",
             {2024, 1, 14, 21, 3, 12}),
    document("Documents\\Recetas de la abuela.txt", Content::Text,
             "Croquetas de jamón\r\n- 1 litro de leche entera\r\n- 100 g de mantequilla\r\n"
             "- 120 g de harina\r\n- 150 g de jamón serrano picado\r\n\r\n"
             "Tortilla de patatas\r\n- 6 huevos\r\n- 4 patatas medianas\r\n- 1 cebolla\r\n",
             {2021, 11, 20, 12, 48, 9}),
    document("Documents\\CV Ana García 2023.pdf", Content::Pdf, "Curriculum vitae - Ana Garcia",
             {2023, 5, 16, 10, 31, 0}),
    document("Documents\\Declaración de la renta 2022.pdf", Content::Pdf, "Declaracion IRPF 2022",
             {2023, 6, 20, 19, 5, 44}),
    document("Documents\\Facturas\\luz_enero_2024.pdf", Content::Pdf,
             "Factura electricidad enero 2024", {2024, 2, 3, 9, 12, 0}),
    document("Documents\\Facturas\\agua_2024_T1.pdf", Content::Pdf,
             "Factura agua primer trimestre 2024", {2024, 4, 8, 8, 40, 26}),
    document("Desktop\\notas.txt", Content::Text,
             "Llamar al fontanero el martes\r\nRenovar el DNI antes de septiembre\r\n"
             "Contraseña del wifi: en la pegatina del router\r\n",
             {2025, 6, 1, 22, 10, 3}),
    document("Desktop\\lista de la compra.txt", Content::Text,
             "leche\r\npan\r\nhuevos\r\ntomates\r\naceite de oliva\r\ncafé\r\n",
             {2025, 6, 13, 9, 2, 55}),
    document("D:\\Música\\Lista verano.m3u", Content::Text,
             "#EXTM3U\r\n#EXTINF:215,Bebe - Siempre me quedará\r\nSiempre me quedara.mp3\r\n",
             {2020, 6, 21, 17, 0, 0}),
};

// A program of `size` bytes or filler, written when it was made.
constexpr DemoFile sized(const char* path, Content content, const char* seed, std::size_t size,
                         LocalTime when) {
  // The text field carries the seed of the filler. The same seed and size give the same bytes, so
  // two files that should not count as duplicates need different seeds.
  return {path, content, seed, size, when, when};
}

// The second copy of the March invoice is spelled out in full because document() would use one
// date for both fields. The PDF stores its creation date, so a different `made` would change its
// bytes; only `written` may differ from the first download.
constexpr DemoFile kDownloads[] = {
    sized("Downloads\\setup_programa_2.1.exe", Content::Executable, "setup_programa_2.1", 64 * 1024,
          {2021, 3, 12, 17, 25, 0}),
    sized("Downloads\\ChromeSetup.exe", Content::Executable, "ChromeSetup", 32 * 1024,
          {2020, 6, 2, 10, 11, 12}),
    sized("Downloads\\vlc-3.0.18-win64.exe", Content::Executable, "vlc-3.0.18-win64", 48 * 1024,
          {2023, 1, 10, 20, 40, 0}),
    document("Downloads\\factura_marzo.pdf", Content::Pdf, "Factura marzo 2023",
             {2023, 3, 28, 9, 14, 55}),
    // Downloaded a second time: same bytes, its own time.
    {"Downloads\\factura_marzo (1).pdf",
     Content::Pdf,
     "Factura marzo 2023",
     0,
     {2023, 3, 28, 9, 14, 55},
     {2023, 4, 3, 8, 50, 10}},
    document("Downloads\\presentacion.pptx", Content::PowerPoint, "Presentación proyecto",
             {2022, 11, 8, 16, 2, 30}),
    document("Downloads\\contrato_alquiler.pdf", Content::Pdf,
             "Contrato de arrendamiento de vivienda", {2022, 8, 30, 12, 0, 0}),
    document("Downloads\\billete_tren_madrid.pdf", Content::Pdf, "Billete de tren Sevilla - Madrid",
             {2025, 6, 10, 19, 2, 11}),
    document("Downloads\\entradas_concierto.pdf", Content::Pdf, "Entradas concierto 2 x pista",
             {2025, 6, 12, 8, 45, 40}),
};

// The birthday's photos, as someone sent them: the same bytes as the files in Pictures.
constexpr Archive kArchives[] = {
    {"Downloads\\fotos_cumple.zip", {9, 22}, {2024, 2, 12, 20, 33, 18}},
};

// A photo index of -1 selects the `from` path, since 0 is a valid index. Rows copied from phone
// photos spell out the name that the capture time gives: index 4 was taken on 2021-04-03 at
// 11:20:10, hence IMG_20210403_112010.jpg. Changing that photo's time means changing the name here
// as well. Each copy is dated later than its source was taken or written.
constexpr Copy kCopies[] = {
    {nullptr, 7, "Desktop\\IMG_20230714_183012.jpg", {2023, 7, 20, 21, 0, 4}},
    {"Downloads\\presentacion.pptx", -1, "Desktop\\presentacion.pptx", {2022, 11, 9, 8, 15, 0}},
    {nullptr, 0, "Documents\\Copias\\IMG_20190623_124502.jpg", {2021, 1, 10, 12, 0, 0}},
    {"Pictures\\DSC_0042.JPG", -1, "Documents\\Copias\\DSC_0042.JPG", {2021, 1, 10, 12, 0, 5}},
    {"Downloads\\factura_marzo.pdf",
     -1,
     "Documents\\Copias\\factura_marzo.pdf",
     {2023, 4, 1, 10, 0, 0}},
    {"Pictures\\Boda Laura y Javi\\DSC_1187.JPG",
     -1,
     "Pictures\\Boda Laura y Javi\\DSC_1187 - copia.JPG",
     {2022, 10, 2, 19, 40, 12}},
    {nullptr,
     4,
     "D:\\Respaldo viejo\\Fotos móvil\\IMG_20210403_112010.jpg",
     {2022, 1, 2, 11, 0, 0}},
    {nullptr,
     5,
     "D:\\Respaldo viejo\\Fotos móvil\\IMG_20210918_174551.jpg",
     {2022, 1, 2, 11, 0, 2}},
    {nullptr,
     7,
     "D:\\Respaldo viejo\\Fotos móvil\\IMG_20230714_183012.jpg",
     {2023, 8, 1, 22, 5, 0}},
    {"Documents\\CV Ana García 2023.pdf",
     -1,
     "D:\\Respaldo viejo\\Documentos\\CV Ana García 2023.pdf",
     {2023, 8, 1, 22, 6, 0}},
};

// The key is a product code in braces, the form that Windows Installer gives its uninstall keys.
constexpr Component kComponents[] = {
    {"{8F271F6C-6E7B-3D0A-951B-6E7B694D78BD}",
     "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.38.33130", "14.38.33130.0",
     "Microsoft Corporation", 20532},
};

// Dated two and a half minutes after setup_programa_2.1.exe was downloaded (17:25:00 on the same
// day), so the two tell one story. No row of kPrograms uses this folder; adding one would turn the
// leftovers into an installed program.
constexpr DemoFile kProgramLeftovers[] = {
    sized("C:\\Program Files (x86)\\Programa\\programa.exe", Content::Executable, "programa.exe",
          8 * 1024, {2021, 3, 12, 17, 27, 30}),
    document("C:\\Program Files (x86)\\Programa\\config.ini", Content::Text,
             "[General]\r\nIdioma=es\r\n", {2021, 3, 12, 17, 27, 30}),
};

constexpr DemoFile kTemporaryFiles[] = {
    sized("AppData\\Local\\Temp\\tmp8F3A.tmp", Content::Filler, "tmp8F3A", 4096,
          {2023, 9, 11, 10, 2, 0}),
    sized("AppData\\Local\\Temp\\~DF5C21A3B7E4F01.TMP", Content::Filler, "~DF5C21", 16 * 1024,
          {2024, 1, 22, 16, 45, 12}),
    sized("AppData\\Local\\Temp\\wct4E2A.tmp", Content::Filler, "wct4E2A", 2048,
          {2024, 11, 2, 9, 0, 30}),
    document("AppData\\Local\\Temp\\chrome_installer.log", Content::Text,
             "[0602/101130.412:INFO:installer.cc(512)] Installation complete.\r\n",
             {2020, 6, 2, 10, 11, 30}),
    document("AppData\\Local\\Temp\\7zO8C4B2A11\\leeme.txt", Content::Text,
             "Instrucciones de instalación.\r\n", {2023, 2, 3, 19, 20, 0}),
};

// Here a null camera means a Word document, not a photo without Exif as in kPhotos, so its colours
// stay empty and its text is set. The photo's name comes from its time: 2022-03-05 at 10:10:10
// gives IMG_20220305_101010.jpg, kept as $RK3F9A2.jpg. The extension given apart must match the
// one of the original name.
constexpr Recycled kRecycled[] = {
    {"K3F9A2",
     ".jpg",
     "Pictures\\",
     {2022, 3, 5, 10, 10, 10},
     &kGalaxy,
     {200, 200, 205},
     {90, 70, 60},
     nullptr},
    {"8QW1ZT",
     ".docx",
     "Documents\\borrador carta.docx",
     {2024, 10, 2, 18, 0, 0},
     nullptr,
     {},
     {},
     "Borrador de la carta a la comunidad"},
};

// The numbers are passed to desktop_ini, which writes them with a minus sign: 21769 becomes
// "shell32.dll,-21769".
constexpr ShellFolder kShellFolders[] = {
    {"Desktop", 21769},
    {"Documents", 21770},
    {"Downloads", 21798},
    {"Pictures", 21779},
};

}  // namespace

// Each span takes its length from its array, so a new row needs no change here.
std::span<const Photo> photos() { return kPhotos; }
std::span<const std::pair<Rgb, Rgb>> photo_palette() { return kPalette; }
std::span<const Screenshot> screenshots() { return kScreenshots; }
std::span<const Video> videos() { return kVideos; }
std::span<const DemoFile> documents() { return kDocuments; }
std::span<const DemoFile> downloads() { return kDownloads; }
std::span<const DemoFile> temporary_files() { return kTemporaryFiles; }
std::span<const DemoFile> program_leftovers() { return kProgramLeftovers; }
std::span<const Archive> archives() { return kArchives; }
std::span<const Copy> copies() { return kCopies; }
std::span<const Program> programs() { return kPrograms; }
std::span<const Component> components() { return kComponents; }
std::span<const Recycled> recycled() { return kRecycled; }
// One time for both items; it has to stay later than the `made` time of every row in kRecycled,
// the latest being 2024-10-02.
LocalTime recycled_at() { return {2025, 5, 20, 21, 14, 3}; }
std::span<const ShellFolder> shell_folders() { return kShellFolders; }
// Earlier than every other date in these tables, the first photo being of June 2019, so the
// profile is older than its contents.
LocalTime shell_folders_written() { return {2019, 5, 2, 18, 30, 0}; }

}  // namespace quib::platform::emulated::demo
