// Reading and writing the emulated OS's state documents.
#include "platform/emulated/state_json.h"

#include <fstream>
#include <string>
#include <system_error>

namespace quib::platform::emulated {

// Loads and saves whole JSON documents under state/, giving callers an empty object instead of an
// error when nothing usable can be read, and writing through a sibling file.
nlohmann::json read_state_document(const std::filesystem::path& pc_dir,
                                   std::string_view file_name) {
  std::ifstream in(pc_dir / "state" / file_name, std::ios::binary);
  if (!in) return nlohmann::json::object();
  // Asking for one byte over the limit tells a file of exactly kMaxStateDocumentBytes, which
  // passes, from a longer one, without reading the rest.
  std::string text(kMaxStateDocumentBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxStateDocumentBytes) return nlohmann::json::object();
  // With exceptions turned off, a syntax error yields a discarded value, which is_object() then
  // rejects.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  return doc.is_object() ? doc : nlohmann::json::object();
}

void write_state_document(const std::filesystem::path& pc_dir, std::string_view file_name,
                          const nlohmann::json& doc) {
  std::filesystem::create_directories(pc_dir / "state");
  const auto path = pc_dir / "state" / file_name;
  const auto temporary = std::filesystem::path(path).concat(".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
}

}  // namespace quib::platform::emulated
