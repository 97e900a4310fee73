// Build tool: reads the Unicode Character Database and writes the C++ source of the tables that
// src/base/text.cpp uses for full case mapping and character properties, so that every build
// maps case the same way without a Unicode library at run time.
//
// Usage: unicode_tables <UCD folder> <output .cpp>
// Reads UnicodeData.txt (general category, simple case mappings), SpecialCasing.txt (the
// unconditional full mappings; the language-bound ones are left out, Final_Sigma is applied by
// text.cpp), PropList.txt (White_Space) and DerivedCoreProperties.txt (Alphabetic, Cased,
// Case_Ignorable). Fails (exit 1, one line on standard error) when a file cannot be read or a
// line does not parse.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Mapping = std::vector<std::uint32_t>;

bool fail(const std::string& message) {
  std::fprintf(stderr, "unicode_tables: %s\n", message.c_str());
  return false;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line.substr(0, line.find('#')));
  while (std::getline(in, field, ';')) fields.push_back(trim(field));
  return fields;
}

bool parse_hex(const std::string& text, std::uint32_t& out) {
  if (text.empty() || text.size() > 6) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else return false;
  }
  out = v;
  return v <= 0x10FFFF;
}

bool parse_sequence(const std::string& text, Mapping& out) {
  out.clear();
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    std::uint32_t v = 0;
    if (!parse_hex(word, v)) return false;
    out.push_back(v);
  }
  return true;
}

struct Tables {
  std::map<std::uint32_t, Mapping> lower;
  std::map<std::uint32_t, Mapping> upper;
  std::set<std::uint32_t> numbers;  // general categories Nd, Nl, No
  std::map<std::string, std::set<std::uint32_t>> properties;
};

bool read_lines(const fs::path& path, std::vector<std::string>& lines) {
  std::ifstream in(path);
  if (!in) return fail("no se puede leer " + path.string());
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return true;
}

bool read_unicode_data(const fs::path& path, Tables& t) {
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) return false;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const auto f = fields_of(line);
    std::uint32_t cp = 0;
    if (f.size() < 14 || !parse_hex(f[0], cp)) return fail("línea no válida en UnicodeData.txt: " + line);
    const std::string& category = f[2];
    if (category == "Nd" || category == "Nl" || category == "No") t.numbers.insert(cp);
    std::uint32_t mapped = 0;
    if (!f[12].empty()) {
      if (!parse_hex(f[12], mapped)) return fail("mayúscula no válida: " + line);
      t.upper[cp] = {mapped};
    }
    if (!f[13].empty()) {
      if (!parse_hex(f[13], mapped)) return fail("minúscula no válida: " + line);
      t.lower[cp] = {mapped};
    }
  }
  return true;
}

bool read_special_casing(const fs::path& path, Tables& t) {
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) return false;
  for (const std::string& line : lines) {
    const auto f = fields_of(line);
    if (f.empty() || f[0].empty()) continue;
    if (f.size() < 4) return fail("línea no válida en SpecialCasing.txt: " + line);
    // A fifth field holds conditions: a language (tr, lt, az) or a context. Only unconditional
    // mappings apply to the root locale; Final_Sigma is the one context applied, by the code.
    if (f.size() >= 5 && !f[4].empty()) continue;
    std::uint32_t cp = 0;
    Mapping lower;
    Mapping upper;
    if (!parse_hex(f[0], cp) || !parse_sequence(f[1], lower) || !parse_sequence(f[3], upper)) {
      return fail("línea no válida en SpecialCasing.txt: " + line);
    }
    if (lower.size() > 3 || upper.size() > 3) return fail("correspondencia demasiado larga: " + line);
    // A full mapping to the character itself is no mapping.
    if (lower == Mapping{cp}) t.lower.erase(cp); else t.lower[cp] = lower;
    if (upper == Mapping{cp}) t.upper.erase(cp); else t.upper[cp] = upper;
  }
  return true;
}

bool read_properties(const fs::path& path, const std::set<std::string>& wanted, Tables& t) {
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) return false;
  for (const std::string& line : lines) {
    const auto f = fields_of(line);
    if (f.size() < 2 || !wanted.count(f[1])) continue;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    const auto dots = f[0].find("..");
    bool ok = dots == std::string::npos
                  ? parse_hex(f[0], first) && (last = first, true)
                  : parse_hex(f[0].substr(0, dots), first) && parse_hex(f[0].substr(dots + 2), last);
    if (!ok || last < first) return fail("línea no válida en " + path.filename().string() + ": " + line);
    auto& set = t.properties[f[1]];
    for (std::uint32_t cp = first; cp <= last; ++cp) set.insert(cp);
  }
  for (const auto& name : wanted) {
    if (t.properties[name].empty()) return fail("falta la propiedad " + name);
  }
  return true;
}

void write_mappings(std::ostream& out, const char* name, const std::map<std::uint32_t, Mapping>& m) {
  out << "const CaseMapping " << name << "[] = {\n";
  for (const auto& [cp, mapped] : m) {
    out << "    {0x" << std::hex << cp << ", {";
    for (std::size_t i = 0; i < 3; ++i) {
      out << (i ? ", " : "") << "0x" << (i < mapped.size() ? mapped[i] : 0);
    }
    out << "}},\n" << std::dec;
  }
  out << "};\nconst std::size_t " << name << "Count = " << m.size() << ";\n\n";
}

void write_ranges(std::ostream& out, const char* name, const std::set<std::uint32_t>& set) {
  out << "const CodeRange " << name << "[] = {\n";
  std::size_t count = 0;
  for (auto it = set.begin(); it != set.end();) {
    const std::uint32_t first = *it;
    std::uint32_t last = first;
    for (++it; it != set.end() && *it == last + 1; ++it) last = *it;
    out << "    {0x" << std::hex << first << ", 0x" << last << std::dec << "},\n";
    ++count;
  }
  out << "};\nconst std::size_t " << name << "Count = " << count << ";\n\n";
}

bool run(const fs::path& ucd, const fs::path& output) {
  Tables t;
  if (!read_unicode_data(ucd / "UnicodeData.txt", t)) return false;
  if (!read_special_casing(ucd / "SpecialCasing.txt", t)) return false;
  if (!read_properties(ucd / "PropList.txt", {"White_Space"}, t)) return false;
  if (!read_properties(ucd / "DerivedCoreProperties.txt", {"Alphabetic", "Cased", "Case_Ignorable"}, t)) {
    return false;
  }
  std::set<std::uint32_t> letters_or_numbers = t.properties["Alphabetic"];
  letters_or_numbers.insert(t.numbers.begin(), t.numbers.end());

  std::ostringstream out;
  out << "// Generated by tools/unicode_tables from the Unicode Character Database; do not edit.\n"
         "#include \"base/unicode_tables.h\"\n\nnamespace quib::text::unicode {\n\n";
  write_mappings(out, "kLowerMappings", t.lower);
  write_mappings(out, "kUpperMappings", t.upper);
  write_ranges(out, "kWhiteSpace", t.properties["White_Space"]);
  write_ranges(out, "kLetterOrNumber", letters_or_numbers);
  write_ranges(out, "kCased", t.properties["Cased"]);
  write_ranges(out, "kCaseIgnorable", t.properties["Case_Ignorable"]);
  out << "}  // namespace quib::text::unicode\n";

  const fs::path temp = output.string() + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) return fail("no se puede escribir " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, output, ec);
  if (ec) return fail("no se puede escribir " + output.string() + ": " + ec.message());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: unicode_tables <carpeta UCD> <salida .cpp>\n");
    return 2;
  }
  return run(argv[1], argv[2]) ? 0 : 1;
}
