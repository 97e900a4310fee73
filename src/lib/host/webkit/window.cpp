// The desktop window: GTK + WebKitGTK, the embedded interface on the "quib" scheme, and the
// bridge between the page's host object (host_object.js) and the application.
//
// Every GTK and WebKit call happens on the thread that runs run_window. Replies and events
// arrive from any thread and are handed to that thread's main loop with g_main_context_invoke.
#include "lib/host/webkit/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "commands/json_in.h"
#include "lib/host/assets.h"
#include "lib/invocation.h"
#include "platform/platform.h"

namespace quib::host::webkit {
namespace {

using nlohmann::json;

// Runs one GTK window whose page is loaded from files served by serve_file. Page messages enter
// through on_script_message and handle_message, which answers subscriptions and file dialogs here
// and passes other commands to the application. Answers and events travel back as small scripts
// through run_script. State is shared by these callbacks and has no lock, because its fields are
// touched only on the GTK thread; replies and events cross over through on_main_thread. run_window
// must connect everything before gtk_main, and start then runs setup before the page loads.
constexpr const char* kScheme = "quib";
constexpr const char* kOrigin = "quib://app";
constexpr const char* kNoDisplay = "no se puede abrir la pantalla";

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kDialogOpen = "plugin:dialog|open";
constexpr std::string_view kDialogSave = "plugin:dialog|save";

constexpr const char* kBadMessage = "mensaje no válido";
constexpr const char* kCancel = "_Cancelar";
constexpr const char* kAccept = "_Aceptar";
constexpr const char* kSave = "_Guardar";

std::string dump(const json& value) {
  // Text that is not valid UTF-8 would make dump throw under the default handler; with `replace`
  // the bad bytes become U+FFFD and the reply still goes out.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What the window's callbacks share. Lives until the last queued callback has run, so a
// reply that arrives after the window closed finds `view` null and is dropped.
struct State {
  // Set once by run_window and nulled by the window's "destroy" handler; run_script tests it
  // before each use.
  WebKitWebView* view = nullptr;
  app::AppHandle* app = nullptr;
  // Becomes 1 when setup fails in start; run_window returns it after the main loop ends.
  int exit_code = 0;
  // Event subscriptions of the page: id -> event name.
  std::map<long long, std::string> subscriptions;
  // Only ever counts up, so an id that was unsubscribed is not handed out again and a late
  // unlisten cannot remove a newer subscription.
  long long next_subscription = 1;
};

// Runs `fn` on the main loop of the window's thread.
template <typename Fn>
void on_main_thread(Fn fn) {
  // The closure moves to the heap because it may run after this call has returned. The destroy
  // callback below deletes it, whether GLib runs it at once or queues it.
  auto* heap = new Fn(std::move(fn));
  // When the caller already is the thread running the main loop, GLib calls the function directly,
  // so `fn` may have finished before on_main_thread returns. From another thread it is queued.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        // Removes the source after one run; G_SOURCE_CONTINUE would run the closure again and send
        // the same reply twice.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Fn*>(data); });
}

void run_script(State& state, const std::string& script) {
  // The window has been destroyed, so there is no page left to receive the script.
  if (state.view == nullptr) return;
  // No completion callback is given, so the script's result and any exception it throws in the
  // page are ignored.
  webkit_web_view_evaluate_javascript(state.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// `value_js` is a JSON value, written as a script literal.
void reply(State& state, long long id, bool ok, const std::string& value_js) {
  // `value_js` goes in unquoted and must already be serialised: id 7 with "null" gives
  // window.__QUIB_HOST__.__reply(7,true,null);
  run_script(state, "window.__QUIB_HOST__.__reply(" + std::to_string(id) + "," +
                        (ok ? "true" : "false") + "," + value_js + ");");
}

void reply_error(State& state, long long id, std::string_view text) {
  // The plain text is turned into a JSON string first, which adds the quotes and escapes that
  // reply expects of its caller.
  reply(state, id, false, dump(json(std::string(text))));
}

void deliver_event(State& state, const std::string& name, const std::string& payload_json) {
  bool wanted = false;
  // Subscriptions decide only whether the event is sent, not how often. With ids 1 and 2 both on
  // the same name, the page gets a single __event call carrying the name and no id.
  for (const auto& [id, event] : state.subscriptions) wanted = wanted || event == name;
  if (!wanted) return;
  // The payload is validated before it is written into a script.
  json payload = json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) {
    std::fprintf(stderr, "evento %s: carga no válida\n", name.c_str());
    return;
  }
  run_script(state,
             "window.__QUIB_HOST__.__event(" + dump(json(name)) + "," + dump(payload) + ");");
}

// --- Native dialogs -------------------------------------------------------------------

struct DialogCall {
  // A shared reference, unlike the weak ones used for command replies: State stays alive while the
  // dialog is open, so an answer after the window closed meets a null view and not freed memory.
  std::shared_ptr<State> state;
  long long id = 0;
  bool multiple = false;
};

void add_filters(GtkFileChooser* chooser, const json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const json& f : *filters) {
    if (!f.is_object()) continue;
    // The new filter has a floating reference that gtk_file_chooser_add_filter takes over, so it
    // is not released here.
    GtkFileFilter* filter = gtk_file_filter_new();
    if (auto name = f.find("name"); name != f.end() && name->is_string()) {
      gtk_file_filter_set_name(filter, name->get_ref<const std::string&>().c_str());
    }
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
      for (const json& e : *exts) {
        if (e.is_string()) {
          // Extensions come without a dot: "png" becomes the pattern "*.png". Entries that are not
          // texts are skipped, and the rest of the filter is kept.
          gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The Windows path of a picked host file, or null when it lies outside the PC's drives (the
// dialog shows the host's folders; only what stands for the PC has a Windows path).
json file_path(GFile* file) {
  // Null for a file without a local path, such as one on a remote mount; std::string cannot be
  // built from null, so it becomes an empty text.
  char* path = g_file_get_path(file);
  std::string host = path != nullptr ? path : "";
  g_free(path);
  auto windows = quib::os().files().windows_path_of_host(host);
  if (!windows) return nullptr;
  return *windows;
}

// The host folder or file for a Windows path the interface gave, or the text unchanged when it
// is no path of the PC (a bare file name for "save").
std::string host_of(const std::string& path) {
  auto host = quib::os().files().host_path(path);
  return host ? *host : path;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the DialogCall that show_dialog released to the signal, and frees it on return. The
  // handler must therefore run only once for a dialog.
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Stays null when the user cancels, for a multiple dialog too; the page gets a successful reply
  // with null, not an error.
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (call->multiple) {
      result = json::array();
      GSList* files = gtk_file_chooser_get_files(chooser);
      for (GSList* it = files; it != nullptr; it = it->next) {
        json picked = file_path(static_cast<GFile*>(it->data));
        // Files without a Windows path are left out of the list. Three picked files with one
        // outside the PC's drives give two paths, and if none has one the reply is an empty list,
        // not null.
        if (!picked.is_null()) result.push_back(std::move(picked));
      }
      // The caller owns both the list and each GFile in it, so both are released.
      g_slist_free_full(files, g_object_unref);
    } else if (GFile* file = gtk_file_chooser_get_file(chooser)) {
      result = file_path(file);
      g_object_unref(file);
    }
  }
  reply(*call->state, call->id, true, dump(result));
  // Drops the reference that gtk_file_chooser_native_new gave to show_dialog, which kept the
  // dialog alive while it was shown.
  g_object_unref(dialog);
}

// Returns as soon as the dialog is shown; the reply for `id` is sent later by on_dialog_response.
// Options that are missing or of another type fall back to an empty title, a single file and no
// filters.
void show_dialog(const std::shared_ptr<State>& state, long long id, bool save, const json& args) {
  json options = json::object();
  if (auto o = args.find("options"); o != args.end() && o->is_object()) options = *o;
  auto flag = [&](const char* key) {
    auto v = options.find(key);
    return v != options.end() && v->is_boolean() && v->get<bool>();
  };
  std::string title;
  if (auto t = options.find("title"); t != options.end() && t->is_string()) {
    title = t->get<std::string>();
  }
  // Both flags are ignored for a save dialog, which therefore always answers with one path or
  // null.
  const bool directory = !save && flag("directory");
  const bool multiple = !save && flag("multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* parent = gtk_widget_get_toplevel(GTK_WIDGET(state->view));
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_IS_WINDOW(parent) ? GTK_WINDOW(parent) : nullptr, action,
      save ? kSave : kAccept, kCancel);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto d = options.find("defaultPath"); d != options.end() && d->is_string()) {
    const std::string& given = d->get_ref<const std::string&>();
    // A backslash is what tells a Windows path from a bare name. For a save, "notas.txt" only
    // fills the name field, while "C:\docs\notas.txt" is mapped to the host and selects both
    // folder and name. For an open dialog the value is used as the starting folder.
    const bool bare_name = given.find('\\') == std::string::npos;
    const std::string path = bare_name ? given : host_of(given);
    if (save && bare_name) {
      gtk_file_chooser_set_current_name(chooser, path.c_str());
    } else if (save) {
      GFile* file = g_file_new_for_path(path.c_str());
      gtk_file_chooser_set_file(chooser, file, nullptr);
      g_object_unref(file);
    } else {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    }
  }
  add_filters(chooser, options);
  // Owned by the "response" handler from here on; nothing else deletes it.
  auto* call = new DialogCall{state, id, multiple};
  g_signal_connect(dialog, "response", reinterpret_cast<GCallback>(on_dialog_response), call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// --- Messages from the page ------------------------------------------------------------

// The arguments of a host command, or nothing when they are no readable JSON object.
std::optional<json> host_args(const std::optional<std::string>& args_json) {
  if (!args_json) return std::nullopt;
  auto doc = commands::JsonDoc::parse(*args_json);
  if (!doc || !doc->root().is_object()) return std::nullopt;
  // Builds a separate value, since `doc` is destroyed on return.
  return json(doc->root());
}

void handle_message(const std::shared_ptr<State>& state, const std::string& text) {
  auto message = app::read_window_message(text);
  if (!message) {
    std::fprintf(stderr, "ventana: %s: %s\n", kBadMessage, message.error().c_str());
    // Without a readable message there is no id to answer, so the page gets no reply and the
    // problem is only printed.
    return;
  }
  const long long id = message->id;
  const std::string& cmd = message->cmd;
  const bool host_command =
      cmd == kListen || cmd == kUnlisten || cmd == kDialogOpen || cmd == kDialogSave;
  // Only the commands answered here have their arguments parsed; for others the text goes to the
  // application as it came. A host command without an argument object is refused, even a dialog
  // that needs no options.
  std::optional<json> args = host_command ? host_args(message->args_json) : std::nullopt;
  if (host_command && !args) {
    reply_error(*state, id, kBadMessage);
    return;
  }

  if (cmd == kListen) {
    auto event = args->find("event");
    if (event == args->end() || !event->is_string()) {
      reply_error(*state, id, kBadMessage);
      return;
    }
    const long long sub = state->next_subscription++;
    state->subscriptions[sub] = event->get<std::string>();
    // The decimal digits of the id are already a valid JSON number, so no dump is needed.
    reply(*state, id, true, std::to_string(sub));
  } else if (cmd == kUnlisten) {
    if (auto sub = args->find("eventId"); sub != args->end() && sub->is_number_integer()) {
      // Erasing an unknown id does nothing, and a missing or non-integer "eventId" is passed over;
      // the reply is null in each case.
      state->subscriptions.erase(sub->get<long long>());
    }
    reply(*state, id, true, "null");
  } else if (cmd == kDialogOpen || cmd == kDialogSave) {
    show_dialog(state, id, cmd == kDialogSave, *args);
  } else {
    // The reply may come on any thread, possibly before invoke returns. Arguments that nest
    // too deep are handed on as a text that is no JSON, so the command refuses each argument
    // it reads as unreadable.
    std::weak_ptr<State> weak = state;
    state->app->invoke(cmd, message->args_json.value_or(""), [weak, id](app::Reply r) {
      on_main_thread([weak, id, r = std::move(r)]() {
        std::shared_ptr<State> s = weak.lock();
        if (!s) return;
        if (r.ok) {
          // Only valid JSON is written into the page.
          json value = json::parse(r.json, nullptr, false);
          if (value.is_discarded()) {
            reply_error(*s, id, kBadMessage);
          } else {
            reply(*s, id, true, dump(value));
          }
        } else {
          // For a failed command `r.json` is used as plain error text, so it is quoted by
          // reply_error and not parsed.
          reply_error(*s, id, r.json);
        }
      });
    });
  }
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  // `data` is a heap-allocated shared_ptr, not the State itself; run_window creates it and the
  // signal's destroy callback deletes it.
  auto* state = static_cast<std::shared_ptr<State>*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  handle_message(*state, text);
  g_free(text);
}

// --- The interface files ----------------------------------------------------------------

void serve_file(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset = find_asset(path != nullptr ? path : "/");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Read before the move on the next line, after which the asset's own bytes can no longer be
  // relied on.
  const gsize size = asset->bytes.size();
  // WebKit may read the stream after this function has returned, so the bytes move to a heap
  // string that GBytes deletes with its last reference.
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              content_security_policy(kOrigin).c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // The response takes ownership of `headers`, so they are not freed here, unlike the response and
  // the stream below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Lives on run_window's stack. The pointer given to start stays valid because run_window is
// blocked in gtk_main when the idle callback runs.
struct Startup {
  std::shared_ptr<State> state;
  std::function<std::optional<std::string>()> setup;
  GtkWidget* window = nullptr;
  std::string start_uri;
};

gboolean start(gpointer data) {
  auto* startup = static_cast<Startup*>(data);
  if (startup->setup) {
    if (std::optional<std::string> error = startup->setup()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
      startup->state->exit_code = 1;
      // Triggers the "destroy" handler, which nulls the view and quits the main loop, so
      // run_window returns 1 and the window is never shown.
      gtk_widget_destroy(startup->window);
      return G_SOURCE_REMOVE;
    }
  }
  // Loaded only after setup has succeeded, so no command from the page can reach the application
  // before that.
  webkit_web_view_load_uri(startup->state->view, startup->start_uri.c_str());
  gtk_widget_show_all(startup->window);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> open_display() {
  // gtk_init would end the process when the display cannot be opened; the check variant returns
  // FALSE and lets the caller report it.
  if (gtk_init_check(nullptr, nullptr) == FALSE) return std::string(kNoDisplay);
  g_set_prgname("quib");
  return std::nullopt;
}

int run_window(app::AppHandle& app, const app::AppConfig& config,
               std::function<std::optional<std::string>()> setup) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Makes WebKit treat the scheme like https, so the page counts as a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  auto state = std::make_shared<State>();
  state->app = &app;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal gets its own shared reference to State, held until the handler is disconnected,
  // normally when the content manager is finalised.
  auto* signal_state = new std::shared_ptr<State>(state);
  g_signal_connect_data(
      content, "script-message-received::quib", reinterpret_cast<GCallback>(on_script_message),
      signal_state, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<State>*>(p); },
      G_CONNECT_DEFAULT);
  // Registered after the signal is connected, so no message can arrive without a handler. The name
  // must match the "::quib" detail above and the page's messageHandlers.quib.
  webkit_user_content_manager_register_script_message_handler(content, "quib");

  GtkWidget* view_widget = webkit_web_view_new_with_user_content_manager(content);
  // The view holds its own reference to the manager, so ours can go.
  g_object_unref(content);
  state->view = WEBKIT_WEB_VIEW(view_widget);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.window_title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  g_signal_connect_data(window, "destroy", reinterpret_cast<GCallback>(+[](GtkWidget*, gpointer p) {
                          // Nulled before the loop quits, so callbacks that still run find no view
                          // and drop their scripts. The raw pointer is enough here, as run_window
                          // holds State until gtk_main has returned.
                          static_cast<State*>(p)->view = nullptr;
                          gtk_main_quit();
                        }),
                        state.get(), nullptr, G_CONNECT_DEFAULT);

  // Events may come from any thread; each is delivered on this one.
  std::weak_ptr<State> weak = state;
  app.set_event_sink([weak](std::string_view event, std::string_view payload) {
    // The name and payload are copied because the views need not outlive the sink call, while
    // delivery may happen later.
    on_main_thread([weak, name = std::string(event), body = std::string(payload)]() {
      if (std::shared_ptr<State> s = weak.lock()) deliver_event(*s, name, body);
    });
  });

  Startup startup{state, std::move(setup), window,
                  std::string(kOrigin) + "/" + config.window_url};
  // Queued so that setup runs inside gtk_main; gtk_main_quit can only end a loop that is already
  // running.
  g_idle_add(start, &startup);
  gtk_main();

  // Replaces the sink so that events sent after the window closed are dropped and not queued for a
  // loop that has stopped.
  app.set_event_sink([](std::string_view, std::string_view) {});
  return state->exit_code;
}

}  // namespace quib::host::webkit
