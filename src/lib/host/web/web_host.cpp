// The loopback host over cpp-httplib.
#include "lib/host/web/web_host.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands/command.h"
#include "lib/host/assets.h"

namespace quib::host::web {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::chrono::seconds kKeepAlive{15};
constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kDialogOpen = "plugin:dialog|open";
constexpr std::string_view kDialogSave = "plugin:dialog|save";

// One connected event stream: the blocks waiting to be written.
struct Subscriber {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> blocks;
  bool closed = false;
};

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

struct WebHost::Impl {
  app::Application& app;
  std::string token;
  httplib::Server server;
  std::uint16_t port = 0;
  std::atomic<std::int64_t> next_subscription{1};

  std::mutex dialogs_mutex;
  std::deque<std::string> dialog_answers;  // JSON texts

  std::mutex subscribers_mutex;
  std::list<std::shared_ptr<Subscriber>> subscribers;
  std::atomic<bool> stopping{false};

  Impl(app::Application& a, std::string t) : app(a), token(std::move(t)) {}

  std::string self_host() const { return "127.0.0.1:" + std::to_string(port); }

  bool foreign(const httplib::Request& req) const {
    if (req.get_header_value("Host") != self_host()) return true;
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + self_host()) {
      return true;
    }
    return false;
  }

  bool authorized(const httplib::Request& req) const {
    return constant_time_equal(req.get_header_value(kTokenHeader), token);
  }

  void broadcast(std::string_view event, std::string_view payload) {
    std::string block = "event: ";
    block += event;
    block += "\ndata: ";
    block += payload;
    block += "\n\n";
    std::lock_guard lock(subscribers_mutex);
    for (auto& sub : subscribers) {
      std::lock_guard sub_lock(sub->mutex);
      sub->blocks.push_back(block);
      sub->cv.notify_one();
    }
  }

  std::string next_dialog_answer() {
    std::lock_guard lock(dialogs_mutex);
    if (dialog_answers.empty()) return "null";
    std::string answer = std::move(dialog_answers.front());
    dialog_answers.pop_front();
    return answer;
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    auto body = commands::JsonDoc::parse(req.body);
    if (!body || !body->root().is_object() || !body->root().contains("cmd") ||
        !body->root()["cmd"].is_string()) {
      res.status = 400;
      res.set_content(body ? "the body must be {\"cmd\": text, \"args\": object}" : body.error(),
                      "text/plain; charset=utf-8");
      return;
    }
    std::string cmd = body->root()["cmd"].get<std::string>();
    app::Reply reply;
    if (cmd == kListen) {
      reply = {true, std::to_string(next_subscription++)};
    } else if (cmd == kUnlisten) {
      reply = {true, "null"};
    } else if (cmd == kDialogOpen || cmd == kDialogSave) {
      reply = {true, next_dialog_answer()};
    } else {
      commands::JsonDoc args_doc =
          body->root().contains("args") ? body->member_doc("args") : commands::JsonDoc();
      if (!body->root().contains("args")) args_doc = *commands::JsonDoc::parse("{}");
      std::promise<app::Reply> promise;
      auto answered = promise.get_future();
      app.dispatch(cmd, commands::Payload::json(std::move(args_doc)),
                   [&promise](app::Reply r) { promise.set_value(std::move(r)); });
      reply = answered.get();
    }
    std::string out = reply.ok ? "{\"ok\":" + reply.json + "}" : dump(Json{{"err", reply.json}});
    res.status = 200;
    res.set_content(out, "application/json");
  }

  void events(httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(subscribers_mutex);
      subscribers.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(sub->mutex);
          sub->cv.wait_for(lock, kKeepAlive, [&] { return !sub->blocks.empty() || sub->closed; });
          if (sub->closed || stopping) return false;
          std::deque<std::string> blocks;
          blocks.swap(sub->blocks);
          lock.unlock();
          if (blocks.empty()) blocks.push_back(": keep-alive\n\n");
          for (const auto& b : blocks) {
            if (!sink.write(b.data(), b.size())) return false;
          }
          return true;
        },
        [this, sub](bool) {
          std::lock_guard lock(subscribers_mutex);
          subscribers.remove(sub);
        });
  }

  void test_dialog(const httplib::Request& req, httplib::Response& res) {
    auto body = commands::JsonDoc::parse(req.body);
    if (!body) {
      res.status = 400;
      res.set_content(body.error(), "text/plain; charset=utf-8");
      return;
    }
    const Json& value = body->root();
    std::lock_guard lock(dialogs_mutex);
    if (value.is_object() && value.contains("answers") && value["answers"].is_array()) {
      for (const auto& answer : value["answers"]) dialog_answers.push_back(dump(answer));
    } else {
      dialog_answers.push_back(dump(value));
    }
    res.set_content("{\"ok\":null}", "application/json");
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    auto found = find_asset(req.path);
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Content-Security-Policy", content_security_policy("http://" + self_host()));
    res.set_content(std::move(found->bytes), std::string(found->mime));
  }

  void routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      bool guarded = req.path.starts_with("/ipc/") || req.path.starts_with("/test/");
      if (foreign(req) || (guarded && !authorized(req))) {
        res.status = 403;
        res.set_content("forbidden", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post("/ipc/invoke",
                [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); });
    server.Get("/ipc/events",
               [this](const httplib::Request&, httplib::Response& res) { events(res); });
    server.Post("/test/dialog", [this](const httplib::Request& req, httplib::Response& res) {
      test_dialog(req, res);
    });
    server.Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
  }
};

WebHost::WebHost(app::Application& app, std::string token)
    : impl_(std::make_unique<Impl>(app, std::move(token))) {
  impl_->routes();
  Impl* impl = impl_.get();
  app.set_event_sink([impl](std::string_view event, std::string_view payload) {
    impl->broadcast(event, payload);
  });
}

WebHost::~WebHost() {
  impl_->app.set_event_sink({});
  stop();
}

std::optional<std::uint16_t> WebHost::bind(std::uint16_t port) {
  int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                        : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return std::nullopt;
  impl_->port = static_cast<std::uint16_t>(bound);
  return impl_->port;
}

void WebHost::serve() { impl_->server.listen_after_bind(); }

void WebHost::stop() {
  impl_->stopping = true;
  {
    std::lock_guard lock(impl_->subscribers_mutex);
    for (auto& sub : impl_->subscribers) {
      std::lock_guard sub_lock(sub->mutex);
      sub->closed = true;
      sub->cv.notify_all();
    }
  }
  impl_->server.stop();
}

std::string random_token() {
  std::ifstream in("/dev/urandom", std::ios::binary);
  unsigned char bytes[32] = {};
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

}  // namespace quib::host::web
