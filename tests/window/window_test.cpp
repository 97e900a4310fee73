// The desktop window under a private X server: it is built from the configuration it is given.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/host/app_config.h"
#include "lib/host/webkit/window.h"

namespace {

class NoApp final : public quib::app::AppHandle {
 public:
  void invoke(std::string_view, std::string_view, quib::app::ReplyFn done) override {
    done({false, "no"});
  }
  void set_event_sink(quib::app::EventSink) override {}
};

TEST(Window, IsBuiltFromTheConfigurationItIsGiven) {
  if (auto no_display = quib::host::webkit::open_display()) GTEST_SKIP() << *no_display;
  quib::app::AppConfig config;
  config.window_title = "Quib de prueba";
  config.width = 1000;
  config.height = 700;
  NoApp app;
  std::string title;
  int width = 0, height = 0;
  // The set-up step sees the window before it is shown, and its failure ends the run at once.
  int code = quib::host::webkit::run_window(app, config, [&]() -> std::optional<std::string> {
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
      GtkWindow* window = GTK_WINDOW(it->data);
      if (const char* t = gtk_window_get_title(window)) title = t;
      gtk_window_get_default_size(window, &width, &height);
    }
    g_list_free(windows);
    return "fin de la prueba";
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(title, "Quib de prueba");
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 700);
}

}  // namespace
