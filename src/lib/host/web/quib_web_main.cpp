// quib-web: the application served to a browser on 127.0.0.1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/account/config.h"
#include "lib/app_setup.h"
#include "lib/application.h"
#include "lib/host/web/web_host.h"
#include "lib/main.h"

namespace {

// An AI or accounts configuration file is a short JSON object; anything larger is not one.
constexpr std::size_t kMaxAiConfigBytes = 65'536;

// The text of a --ai-config or --accounts-config file (a host path), or nothing when it cannot
// be read whole.
std::optional<std::string> read_ai_config(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxAiConfigBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxAiConfigBytes) return std::nullopt;
  return text;
}

int serve(const std::vector<std::string>& args) {
  unsigned long port = 0;
  quib::app::SetupOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // A developer's own AI service for this run, in place of the one built in.
    if (args[i] == "--ai-config") {
      auto text = i + 1 < args.size() ? read_ai_config(args[i + 1]) : std::nullopt;
      if (!text) {
        std::fprintf(stderr, "quib-web: --ai-config needs a readable file of at most 64 KiB\n");
        return 2;
      }
      options.ai_config_text = std::move(*text);
    }
    // A test deployment of the accounts for this run: the configuration text, with the services'
    // addresses under "endpoints".
    if (args[i] == "--accounts-config") {
      auto text = i + 1 < args.size() ? read_ai_config(args[i + 1]) : std::nullopt;
      auto deployment = text ? quib::account::deployment_from_file_text(*text) : std::nullopt;
      if (!deployment) {
        std::fprintf(stderr,
                     "quib-web: --accounts-config needs a readable JSON object of at most 64 KiB "
                     "whose endpoints are https addresses\n");
        return 2;
      }
      quib::account::set_deployment(std::move(*deployment));
    }
    if (args[i] == "--port" && i + 1 < args.size()) {
      char* end = nullptr;
      port = std::strtoul(args[i + 1].c_str(), &end, 10);
      if (end == args[i + 1].c_str() || *end != '\0' || port > 65535) {
        std::fprintf(stderr, "quib-web: --port needs a number from 0 to 65535\n");
        return 2;
      }
    }
  }
  // The token comes first: without one nothing may be served, so nothing is started.
  std::string token;
  if (const char* fixed = std::getenv("QUIB_WEB_TOKEN"); fixed != nullptr && *fixed != '\0') {
    token = fixed;
  } else if (auto made = quib::host::web::random_token()) {
    token = std::move(*made);
  } else {
    std::fprintf(stderr, "quib-web: no se pudo generar el token de acceso: %s\n",
                 made.error().text().c_str());
    return 1;
  }
  quib::app::Application app;
  auto set_up = quib::app::app_setup(app, options);
  if (!set_up) {
    std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().c_str());
    return 1;
  }
  quib::host::web::WebHost host(app, token);
  auto bound = host.bind(static_cast<std::uint16_t>(port));
  if (!bound) {
    std::fprintf(stderr, "quib-web: no se pudo abrir el puerto %lu\n", port);
    return 1;
  }
  std::printf("quib-web: http://127.0.0.1:%u/#token=%s\n", static_cast<unsigned>(*bound),
              token.c_str());
  std::fflush(stdout);
  host.serve();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return quib::app::main_entry(argc, argv, serve); }
