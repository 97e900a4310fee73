// The loopback host with a native dialog, as quib.exe runs it: the interface's options reach the
// dialog, its answer comes back in the bridge's form, one dialog shows at a time, and the tests'
// dialog queue is not there.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lib/application.h"
#include "lib/host/web/web_host.h"

namespace {

using quib::platform::FileDialogKind;
using quib::platform::FileDialogRequest;

// Runs a WebHost on its own thread behind a real loopback port, with a native dialog whose answers
// each test supplies. A test stores answer_ under mutex_, posts an invocation with the token, and
// compares the JSON reply with the request that the dialog callback recorded in requests_. The
// callback runs while the host serves a request, away from the test's thread, so mutex_ guards
// both requests_ and answer_.
class NativeDialogHost : public ::testing::Test {
 protected:
  NativeDialogHost()
      : host_(app_, "t0ken", [this](const FileDialogRequest& request) {
          // The lock stays held while answer_ runs, so a test must not take mutex_ while an answer
          // of its own is blocked.
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
          return answer_(request);
        }) {
    // Binding comes before the serving thread so that port_ is known once the constructor ends. A
    // failed bind leaves 0.
    port_ = host_.bind(0).value_or(0);
    server_ = std::jthread([this] { host_.serve(); });
  }
  ~NativeDialogHost() override {
    // serve() has to be told to stop before the join, or the join would wait for it forever.
    host_.stop();
    server_.join();
  }

  std::pair<int, std::string> post(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Post(path, {{"X-Quib-Token", "t0ken"}}, body, "application/json");
    // No response at all becomes status 0, which no test expects, so a lost connection shows up as
    // a failed comparison.
    if (!res) return {0, ""};
    return {res->status, res->body};
  }

  quib::app::Application app_;
  std::mutex mutex_;
  std::vector<FileDialogRequest> requests_;
  // Empty until a test sets it, and calling an empty std::function throws: set it before posting a
  // dialog command.
  std::function<quib::OsResult<std::vector<std::string>>(const FileDialogRequest&)> answer_;
  // Declared after the members its callback uses, so it is destroyed before them.
  quib::host::web::WebHost host_;
  std::jthread server_;
  int port_ = 0;
};

// The post carries the right token, so the 404 speaks of the path and not of a refused caller.
TEST_F(NativeDialogHost, TheTestsQueueIsNotThere) {
  EXPECT_EQ(post("/test/dialog", R"({"answers":["D:\\Fotos"]})").first, 404);
}

TEST_F(NativeDialogHost, OptionsReachTheDialogAndItsAnswerComesBack) {
  struct Case {
    const char* invocation;
    quib::OsResult<std::vector<std::string>> answer;
    const char* reply;
    FileDialogKind kind;
    bool folder;
    bool multiple;
    const char* title;
    const char* default_path;
    std::size_t filters;
  };
  // One chosen path comes back as a string, several as an array, and an empty list as null.
  const std::vector<Case> cases{
      {R"({"cmd":"plugin:dialog|open","args":{"options":{"directory":true,"multiple":false,"title":"Elige una carpeta"}}})",
       std::vector<std::string>{"D:\\Fotos"}, R"({"ok":"D:\\Fotos"})", FileDialogKind::kOpen, true,
       false, "Elige una carpeta", "", 0},
      {R"({"cmd":"plugin:dialog|open","args":{"options":{"multiple":true}}})",
       std::vector<std::string>{"C:\\a.json", "C:\\b.json"}, R"({"ok":["C:\\a.json","C:\\b.json"]})",
       FileDialogKind::kOpen, false, true, "", "", 0},
      {R"({"cmd":"plugin:dialog|open","args":{"options":{"directory":true}}})", std::vector<std::string>{},
       R"({"ok":null})", FileDialogKind::kOpen, true, false, "", "", 0},
      // A save neither picks a folder nor several files, whatever the options say.
      {R"({"cmd":"plugin:dialog|save","args":{"options":{"directory":true,"multiple":true,"defaultPath":"Configuración.quib.json","filters":[{"name":"Configuración de Quib","extensions":["json"]}]}}})",
       std::vector<std::string>{"C:\\Users\\ana\\c.quib.json"}, R"({"ok":"C:\\Users\\ana\\c.quib.json"})",
       FileDialogKind::kSave, false, false, "", "Configuración.quib.json", 1},
      {R"({"cmd":"plugin:dialog|save","args":{}})",
       quib::fail(quib::OsError{5, "Acceso denegado."}),
       R"x({"err":"no se pudo mostrar el diálogo de archivos: Acceso denegado. (os error 5)"})x",
       FileDialogKind::kSave, false, false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.invocation);
    {
      std::lock_guard lock(mutex_);
      requests_.clear();
      answer_ = [&c](const FileDialogRequest&) { return c.answer; };
    }
    auto [status, body] = post("/ipc/invoke", c.invocation);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, c.reply);
    std::lock_guard lock(mutex_);
    // One post must show exactly one dialog; the assertion also keeps front() off an empty vector.
    ASSERT_EQ(requests_.size(), 1u);
    const FileDialogRequest& r = requests_.front();
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.folder, c.folder);
    EXPECT_EQ(r.multiple, c.multiple);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.default_path, c.default_path);
    ASSERT_EQ(r.filters.size(), c.filters);
    if (c.filters == 1) {
      EXPECT_EQ(r.filters[0].name, "Configuración de Quib");
      EXPECT_EQ(r.filters[0].extensions, std::vector<std::string>{"json"});
    }
  }
}

TEST_F(NativeDialogHost, OneDialogAtATime) {
  std::promise<void> shown;
  std::promise<void> release;
  // Shared because std::function needs a copyable callable, and a plain std::future can only be
  // moved.
  auto released = release.get_future().share();
  {
    std::lock_guard lock(mutex_);
    answer_ = [&shown, released](const FileDialogRequest&) -> quib::OsResult<std::vector<std::string>> {
      shown.set_value();
      released.wait();
      return std::vector<std::string>{"D:\\Fotos"};
    };
  }
  const std::string open = R"({"cmd":"plugin:dialog|open","args":{"options":{"directory":true}}})";
  auto first = std::async(std::launch::async, [&] { return post("/ipc/invoke", open); });
  // Only once the first dialog is showing is the second request sure to meet it.
  shown.get_future().wait();
  EXPECT_EQ(post("/ipc/invoke", open).second, R"({"err":"ya hay un diálogo de archivos abierto"})");
  release.set_value();
  EXPECT_EQ(first.get().second, R"({"ok":"D:\\Fotos"})");
  {
    std::lock_guard lock(mutex_);
    answer_ = [](const FileDialogRequest&) -> quib::OsResult<std::vector<std::string>> {
      return std::vector<std::string>{};
    };
  }
  // A page may ask for the next dialog as soon as it has the last one's answer.
  for (int i = 0; i < 500; ++i) {
    // Repeating this 500 times gives a dialog still marked open after its answer was sent many
    // chances to show.
    ASSERT_EQ(post("/ipc/invoke", open).second, R"({"ok":null})") << "dialog " << i;
  }
}

}  // namespace
