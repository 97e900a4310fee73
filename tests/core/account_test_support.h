// What the account tests share: a minimal PC with its database, the local TLS server standing in
// for the five services (trusted by the PC), the deployment pointing there, and a scripted
// browser that opens the address the sign-in handed to rundll32.
#pragma once

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/time_text.h"
#include "core/account/config.h"
#include "db/open.h"
#include "support/fake_https.h"
#include "support/loopback_client.h"
#include "support/pc_log.h"
#include "support/test_pc.h"

namespace quib::account::test_support {

using namespace std::chrono_literals;

inline constexpr const char* kDbPath = "C:\\datos\\quib.db";
inline constexpr const char* kWorkingConfig =
    R"({"nota":"pruebas","firebaseApiKey":"clave-de-prueba","firebaseProjectId":"quib-pruebas","googleClientId":"cliente.apps","googleClientSecret":"secreto"})";
inline const auto kNow = *parse_rfc3339("2026-01-31T08:05:09Z");

class AccountFixture {
 public:
  explicit AccountFixture(std::string config_text = kWorkingConfig) {
    pc_.mkdirs("C:\\datos");
    pc_.pc().set_fixed_clock(kNow);
    fake_.trust_in(pc_.dir());
    fake_.enable_account_services();
    Deployment deployment;
    deployment.config_text = std::move(config_text);
    const std::string base = fake_.base_url();
    deployment.endpoints = {base, base, base, base, base};
    deployment.timing.https.connect = 5s;
    deployment.timing.redirect_receive_timeout = 200ms;
    set_deployment(deployment);
    auto db = db::open_database(kDbPath);
    if (!db) throw std::runtime_error("database");
    db_.emplace(std::move(*db));
  }
  ~AccountFixture() { set_deployment(Deployment{builtin_accounts_config_text(), {}, {}}); }

  db::Database& db() { return *db_; }

  // The requests the services received at paths that start with `prefix`.
  std::vector<test::RecordedRequest> requests_at(std::string_view prefix) const {
    std::vector<test::RecordedRequest> out;
    for (auto& request : fake_.requests()) {
      if (request.path.starts_with(prefix)) out.push_back(request);
    }
    return out;
  }

  // The addresses rundll32 was started with, in order.
  std::vector<std::string> browser_urls() const {
    std::vector<std::string> urls;
    for (const auto& line : test::log_lines(pc_, "detached.jsonl")) {
      const std::string program = line.value("program", "");
      if (program.ends_with("rundll32.exe") && line["args"].size() == 2 &&
          line["args"][0] == "url.dll,FileProtocolHandler") {
        urls.push_back(line["args"][1].get<std::string>());
      }
    }
    return urls;
  }

  test::TestPc pc_;
  test::FakeHttps fake_;
  std::optional<db::Database> db_;
};

// One thing the scripted browser does at the sign-in's listener.
enum class BrowserStep {
  Favicon,   // GET /favicon.ico
  Silent,    // connects and sends nothing
  Redirect,  // the authorisation page on the fake, then its redirect to the listener
  HugeLine,  // a first line of 9 KiB
};

// The answers the listener gave, one per step (the raw bytes up to the connection's close).
struct BrowserRun {
  std::vector<std::string> answers;
  std::string url;
};

// Waits (polling the PC's log, for at most 20 s of real time) until the sign-in handed an address to rundll32, then
// takes the steps in order. The port comes from the address's redirect_uri.
// `known` is how many addresses earlier sign-ins handed over.
inline BrowserRun run_browser(const AccountFixture& fixture, const std::vector<BrowserStep>& steps,
                              const std::function<void()>& after_url = {}, std::size_t known = 0) {
  BrowserRun run;
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (fixture.browser_urls().size() <= known && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  if (fixture.browser_urls().size() <= known) return run;
  run.url = fixture.browser_urls().back();
  if (after_url) after_url();
  const auto marker = run.url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A");
  const int port = std::stoi(run.url.substr(marker + std::string_view("redirect_uri=http%3A%2F%2F127.0.0.1%3A").size()));
  for (BrowserStep step : steps) {
    test::RawClient client(port);
    if (step == BrowserStep::Favicon) {
      client.send("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    } else if (step == BrowserStep::HugeLine) {
      client.send("GET /?code=x&state=" + std::string(9 * 1024, 'a') + " HTTP/1.1\r\n\r\n");
    } else if (step == BrowserStep::Redirect) {
      // The authorisation page, as the browser asks for it.
      const auto path_at = run.url.find("/o/oauth2/v2/auth");
      httplib::SSLClient google("127.0.0.1", fixture.fake_.port());
      google.enable_server_certificate_verification(false);
      auto page = google.Get(run.url.substr(path_at).c_str());
      std::string location = page ? page->get_header_value("Location") : "";
      const auto target_at = location.find('/', std::string_view("http://").size());
      client.send("GET " + location.substr(target_at) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    client.closed_within(10s);
    run.answers.push_back(client.received());
  }
  return run;
}

}  // namespace quib::account::test_support
