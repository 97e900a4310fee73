// quib-web: the application served to a browser on 127.0.0.1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/app_setup.h"
#include "lib/application.h"
#include "lib/host/web/web_host.h"
#include "lib/main.h"

namespace {

int serve(const std::vector<std::string>& args) {
  unsigned long port = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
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
  auto set_up = quib::app::app_setup(app);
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
