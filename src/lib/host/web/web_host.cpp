// The loopback host: its routes and guards over the loopback server.
#include "lib/host/web/web_host.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/json_in.h"
#include "lib/host/assets.h"
#include "lib/invocation.h"
#include "platform/platform.h"

namespace quib::host::web {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kDialogOpen = "plugin:dialog|open";
constexpr std::string_view kDialogSave = "plugin:dialog|save";
constexpr std::size_t kTokenBytes = 32;

// Compact output (indent -1) with non-ASCII text left as it is. The replace handler puts U+FFFD in
// place of invalid UTF-8, where the library's default would throw, so a path or error text with
// odd bytes still gives a reply.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// {"ok": json} in one allocation.
std::string ok_reply(std::string_view json) {
  // The text is spliced in without being parsed, so it must already be valid JSON. For "null" the
  // reserve is 6 + 4 + 1 = 11 characters: the opening, the value and the closing brace.
  constexpr std::string_view kOpen = "{\"ok\":";
  std::string out;
  out.reserve(kOpen.size() + json.size() + 1);
  out += kOpen;
  out += json;
  out += '}';
  return out;
}

Response text_response(int status, std::string text) {
  Response response;
  response.status = status;
  response.body = std::move(text);
  return response;
}

Response json_response(std::string json) {
  Response response;
  response.content_type = "application/json";
  response.body = std::move(json);
  return response;
}

// The reply of a native dialog: the path, a list of them for a multiple open, null when none
// was chosen.
Json dialog_reply(const platform::FileDialogRequest& request, const std::vector<std::string>& paths) {
  // A multiple open that chose nothing gives an empty list, not null; null is kept for the
  // single-path cases.
  const bool list = request.kind == platform::FileDialogKind::kOpen && request.multiple;
  if (list) return Json(paths);
  if (paths.empty()) return nullptr;
  return paths.front();
}

}  // namespace

// Reads leniently: a missing option or one of the wrong type counts as empty or false, and the
// request is still made. With no "options" object only the kind is set.
platform::FileDialogRequest read_dialog_request(platform::FileDialogKind kind, const Json& args) {
  platform::FileDialogRequest request;
  request.kind = kind;
  const Json* options = nullptr;
  if (args.is_object()) {
    auto found = args.find("options");
    if (found != args.end() && found->is_object()) options = &*found;
  }
  if (options == nullptr) return request;
  auto text = [&](const char* key) {
    auto v = options->find(key);
    return v != options->end() && v->is_string() ? v->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    auto v = options->find(key);
    return v != options->end() && v->is_boolean() && v->get<bool>();
  };
  const bool open = kind == platform::FileDialogKind::kOpen;
  request.title = text("title");
  request.default_path = text("defaultPath");
  // Folder and multiple choice exist only for an open dialog; a save request that asks for them
  // has both set to false.
  request.folder = open && flag("directory");
  request.multiple = open && flag("multiple");
  if (auto filters = options->find("filters"); filters != options->end() && filters->is_array()) {
    for (const Json& f : *filters) {
      if (!f.is_object()) continue;
      platform::FileDialogFilter filter;
      if (auto name = f.find("name"); name != f.end() && name->is_string()) {
        filter.name = name->get<std::string>();
      }
      if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
        for (const Json& e : *exts) {
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      // An object is kept as a filter even when its name or extensions are missing; only entries
      // that are not objects are dropped.
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

// Everything but the invocations' and native dialogs' replies runs on the server's thread, so
// the dialog queue and the subscription counter need no lock.
struct WebHost::Impl {
  // A reference, so the application must outlive the host, whose destructor still calls it.
  app::Application& app;
  std::string token;
  LoopbackServer server;
  std::uint16_t port = 0;
  // Each listen takes the next number, so no two listeners of this host share one, whichever page
  // asked.
  std::int64_t next_subscription = 1;
  std::deque<std::string> dialog_answers;  // JSON texts
  NativeDialog native_dialog;
  // The thread of the native dialog shown last (joined before the next starts and at the end),
  // and whether it still shows.
  std::jthread dialog_thread;
  std::atomic<bool> dialog_open{false};

  Impl(app::Application& a, std::string t, NativeDialog native)
      : app(a),
        token(std::move(t)),
        server([this](Request&& request, const Exchange& exchange) {
          handle(std::move(request), exchange);
        }),
        native_dialog(std::move(native)) {
    // Done in the body because self_host and self_origin are declared after the other members and
    // exist only by now. Until bind() gives the real port, they name port 0.
    set_port(0);
  }

  // This server's Host and origin, set once it is bound.
  std::string self_host;
  std::string self_origin;

  void set_port(std::uint16_t bound) {
    port = bound;
    self_host = "127.0.0.1:" + std::to_string(port);
    self_origin = "http://" + self_host;
  }

  // Host must be this server's, and Origin, when present (once or more), its origin.
  bool foreign(const Request& req) const {
    // header() gives nothing for a missing or repeated Host, and nothing never equals a string, so
    // both cases are refused along with a wrong name or port.
    if (req.header("host") != self_host) return true;
    bool has_origin = false;
    // header() cannot tell an absent Origin from a repeated one. The scan does: absent is
    // accepted, while given twice leaves header() empty and the request is foreign.
    for (const auto& [name, value] : req.headers) has_origin = has_origin || name == "origin";
    return has_origin && req.header("origin") != self_origin;
  }

  bool authorized(const Request& req) const {
    auto given = req.header("x-quib-token");
    return given && constant_time_equal(*given, token);
  }

  void handle(Request&& req, const Exchange& exchange) {
    // Assets need no token: the page has to load before its script can send one, and a browser
    // does not send the #token= fragment of the address to the server.
    bool guarded = req.path.starts_with("/ipc/") || req.path.starts_with("/test/");
    if (foreign(req) || (guarded && !authorized(req))) {
      exchange.respond(text_response(403, "forbidden"));
    } else if (req.method == "POST" && req.path == "/ipc/invoke") {
      invoke(req, exchange);
    } else if (req.method == "GET" && req.path == "/ipc/events") {
      Response head;
      head.content_type = "text/event-stream";
      head.headers.emplace_back("Cache-Control", "no-store");
      exchange.start_stream(std::move(head));
    } else if (req.method == "POST" && req.path == "/test/dialog" && !native_dialog) {
      exchange.respond(test_dialog(req));
    } else if (req.method == "GET") {
      exchange.respond(asset(req));
    } else {
      exchange.respond(text_response(404, "not found"));
    }
  }

  std::string next_dialog_answer() {
    // An empty queue answers as a dialog that the user cancelled.
    if (dialog_answers.empty()) return "null";
    std::string answer = std::move(dialog_answers.front());
    dialog_answers.pop_front();
    return answer;
  }

  // The command is handed to the dispatcher; its reply is written whenever it comes, from the
  // thread that produced it.
  void invoke(const Request& req, const Exchange& exchange) {
    auto invocation = app::read_http_invocation(req.body);
    if (!invocation) {
      exchange.respond(text_response(400, std::move(invocation).error()));
      return;
    }
    // A reference into the invocation, still valid at the dispatch below because only the payload
    // is moved out.
    const std::string& cmd = invocation->cmd;
    if (cmd == kListen) {
      exchange.respond(json_response("{\"ok\":" + std::to_string(next_subscription++) + "}"));
    } else if (cmd == kUnlisten) {
      // Nothing is kept per subscription, since every stream gets every event, so there is nothing
      // to undo here.
      exchange.respond(json_response("{\"ok\":null}"));
    } else if ((cmd == kDialogOpen || cmd == kDialogSave) && native_dialog) {
      const Json* args = invocation->payload.doc() ? &invocation->payload.doc()->root() : nullptr;
      show_dialog(read_dialog_request(cmd == kDialogSave ? platform::FileDialogKind::kSave
                                                          : platform::FileDialogKind::kOpen,
                                      args ? *args : Json::object()),
                  exchange);
    } else if (cmd == kDialogOpen || cmd == kDialogSave) {
      exchange.respond(json_response("{\"ok\":" + next_dialog_answer() + "}"));
    } else {
      // The exchange is captured by value because the reply may come after this method has
      // returned, and from another thread.
      app.dispatch(cmd, std::move(invocation->payload), [exchange](app::Reply reply) {
        exchange.respond(json_response(reply.ok ? ok_reply(reply.json)
                                                : dump(Json{{"err", reply.json}})));
      });
    }
  }

  // The dialog waits for the user on a thread of its own, so the server goes on serving; one
  // dialog at a time, as a modal dialog would be.
  void show_dialog(platform::FileDialogRequest request, const Exchange& exchange) {
    // Tests and sets in one step. Only the server's thread sets the flag to true; the dialog's
    // thread clears it.
    if (dialog_open.exchange(true)) {
      exchange.respond(json_response(dump(Json{{"err", kDialogBusy}})));
      return;
    }
    // The flag was clear, so the previous thread has finished with its dialog and at most is still
    // sending its answer; this join does not wait for a user.
    if (dialog_thread.joinable()) dialog_thread.join();
    dialog_thread = std::jthread([this, request = std::move(request), exchange] {
      auto chosen = native_dialog(request);
      Response answer =
          json_response(chosen ? dump(Json{{"ok", dialog_reply(request, *chosen)}})
                               : dump(Json{{"err", std::string(kDialogFailed) + chosen.error().text()}}));
      // The dialog is closed before its answer leaves: a page that asks for the next dialog as
      // soon as it has the answer must find none open.
      dialog_open = false;
      exchange.respond(std::move(answer));
    });
  }

  Response test_dialog(const Request& req) {
    auto body = commands::JsonDoc::parse(req.body);
    if (!body) return text_response(400, std::move(body).error());
    const Json& value = body->root();
    // {"answers": ["/a", null]} queues two answers, used in that order: "/a", then a cancelled
    // dialog. Any other value, such as "/a" alone, is queued whole as one answer.
    if (value.is_object() && value.contains("answers") && value["answers"].is_array()) {
      for (const auto& answer : value["answers"]) dialog_answers.push_back(dump(answer));
    } else {
      dialog_answers.push_back(dump(value));
    }
    return json_response("{\"ok\":null}");
  }

  Response asset(const Request& req) {
    auto found = find_asset(req.path);
    if (!found) return text_response(404, "not found");
    Response response;
    response.content_type = std::string(found->mime);
    // The policy is made from the origin with the bound port, so set_port() must have run with it
    // before a page is served.
    response.headers.emplace_back("Content-Security-Policy",
                                  content_security_policy(self_origin));
    response.body = std::move(found->bytes);
    return response;
  }
};

WebHost::WebHost(app::Application& app, std::string token, NativeDialog native_dialog)
    : impl_(std::make_unique<Impl>(app, std::move(token), std::move(native_dialog))) {
  // The sink holds the broadcaster and not the host, so it may be called from any thread. Each
  // event becomes one block, as "event: x", "data: {}" and a blank line that ends it. The payload
  // must be a single line, because a line break would end its data field.
  app.set_event_sink([broadcast = impl_->server.broadcaster()](std::string_view event,
                                                              std::string_view payload) {
    std::string block = "event: ";
    block += event;
    block += "\ndata: ";
    block += payload;
    block += "\n\n";
    broadcast(std::move(block));
  });
}

// The sink is taken out before the server it feeds is destroyed.
WebHost::~WebHost() { impl_->app.set_event_sink({}); }

std::optional<std::uint16_t> WebHost::bind(std::uint16_t port) {
  auto bound = impl_->server.bind(port);
  // With port 0 the system picks one, and the Host and Origin checks must compare with that port,
  // or every request would be refused.
  if (bound) impl_->set_port(*bound);
  return bound;
}

void WebHost::serve() { impl_->server.run(); }

void WebHost::stop() { impl_->server.stop(); }

// A page counts as connected while its event stream is open, so the number of streams is passed on
// as the number of pages. Set it before serve().
void WebHost::on_pages_changed(std::function<void(std::size_t connected)> observer) {
  impl_->server.on_streams_changed(std::move(observer));
}

OsResult<std::string> random_token() {
  std::array<std::byte, kTokenBytes> bytes{};
  // A failure to get random bytes is returned to the caller, so no token is ever made from the
  // zeroed array.
  TRY(os().random().fill(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::byte b : bytes) {
    auto v = std::to_integer<unsigned>(b);
    // High half first: the byte 0xAF gives 10 and 15, so "af". The 32 bytes make 64 characters.
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

// Goes through the longer length without stopping at a difference, so the time taken does not show
// how many leading characters matched. Differences gather in diff: "ab" and "ac" give 0x62 ^ 0x63
// = 1, which later equal characters cannot clear.
bool constant_time_equal(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Past its end the shorter text reads as zero. Text that itself ends in zero bytes would match
    // that padding, which is why diff starts at 1 when the lengths differ.
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

}  // namespace quib::host::web
