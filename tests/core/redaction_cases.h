// The paths that texts leaving the PC name, and what must remain of each: one table for the
// filter itself and for what the services receive (the assistant's questions and change
// requests, the problem reports).
#pragma once

#include <string>
#include <vector>

namespace quib::test {

struct RedactionCase {
  std::string text;
  std::string redacted;
};

inline std::vector<RedactionCase> path_redaction_cases() {
  return {
      // A path's last names go with it, to the end of the sentence or the text.
      {"mi perfil es C:\\Users\\Juan Carlos Pérez", "mi perfil es [ruta] [ruta] [ruta]"},
      {"está en D:\\Fotos\\Boda de Marta y Pablo.", "está en [ruta] [ruta] [ruta] [ruta] [ruta]"},
      {"C:/Users/Ana María/Documentos/nómina.pdf", "[ruta] [ruta]"},
      {"abre (C:/Users/Ana María) y ruta=d:/Mis datos", "abre [ruta] [ruta] y [ruta] [ruta]"},
      {"C:\\Users\\Ana\\Mis fotos", "[ruta] [ruta]"},
      {"\\\\nas\\Fotos de Juan Carlos\\2024 y más", "[ruta] [ruta] [ruta] [ruta] [ruta] [ruta]"},
      {"¿Dónde está C:\\Users\\Juan Carlos? No lo sé", "¿Dónde está [ruta] [ruta] No lo sé"},
      {"Está en C:\\Users\\Ana María. Gracias por todo", "Está en [ruta] [ruta] Gracias por todo"},
      {"en C:\\Users\\Ana María\nGracias", "en [ruta] [ruta]"},
      {"C:\\Users\\Pérez, Juan\\x.txt, y nada", "[ruta] [ruta] [ruta] [ruta]"},
      {"la carpeta C:\\Fotos - copia (2)", "la carpeta [ruta] [ruta] [ruta] [ruta]"},
      // It stops before a word no name goes on with; joining words before it stay.
      {"mi carpeta C:\\Users\\Juan\\Docs ya", "mi carpeta [ruta] ya"},
      {"C:/Users/Ana María está llena", "[ruta] [ruta] está llena"},
      {"C:\\Users\\Juan Carlos, que es mío", "[ruta] [ruta] que es mío"},
      {"Está en C:\\Users\\Juan Carlos\\Docs. Luego nada.", "Está en [ruta] [ruta] Luego nada."},
      {"mi carpeta C:\\Users\\Juan Carlos Pérez López\\Docs ya",
       "mi carpeta [ruta] [ruta] [ruta] [ruta] ya"},
      {"C:\\a\\b ¿es <x> y\\z?", "[ruta] ¿es <x> [ruta]"},
      {"C:\\a " + std::string(260, 'n') + " b\\c", "[ruta] " + std::string(260, 'n') + " [ruta]"},
      // Several paths in one text, and quoted names among them.
      {"Mover D:\\Fotos\\Boda de Marta a E:\\Copias hoy", "Mover [ruta] [ruta] [ruta] a [ruta] hoy"},
      {"Copiado «C:\\Users\\Ana\\a.jpg» a D:\\Fotos hoy", "Copiado [archivo] a [ruta] hoy"},
      {"D:\\Fotos\\Ana y «b.jpg» ya no existe.", "[ruta] y [archivo] ya no existe."},
      {"C:\\a\\b.jpg a D:\\Fotos hoy", "[ruta] a [ruta] hoy"},
      {"C:\\a\\b y \\\\nas\\c", "[ruta] y [ruta]"},
      {"C:/Fotos/Ana y https://x.y/z", "[ruta] y https://x.y/z"},
      {"ver \\\\nas\\fotos y d: y https://x.y/z", "ver [ruta] y d: y https://x.y/z"},
      {"(C:\\Users\\x) y ruta=D:\\datos", "[ruta] y [ruta]"},
      {"«C:\\a.jpg» x\\y", "[archivo] [ruta]"},
      // Quoted paths run to their closing quote.
      {"abre \"C:\\Users\\Juan Carlos Pérez\" ya", "abre [ruta] [ruta] [ruta] ya"},
      {"abre \u201CC:\\Mis cosas\u201D ya", "abre [ruta] [ruta] ya"},
      {"«C:\\x» ya no existe.", "[archivo] ya no existe."},
      // Drive-relative and network paths, and names inside a longer word.
      {"carpeta\\archivo", "[ruta]"},
      {"d:/copias", "[ruta]"},
      {"C:\\A b\\c d\\e.jpg", "[ruta] [ruta] [ruta]"},
      {"C:\\a  b\\c", "[ruta]  [ruta]"},
      {"abc\nC:\\x fin", "[ruta] [ruta]"},
      // What is not a path stays.
      {"d: y https://x.y/z y km/h", "d: y https://x.y/z y km/h"},
  };
}

}  // namespace quib::test
