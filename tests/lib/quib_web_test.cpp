// quib-web as a real process: its address line, the command bridge, and its guards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <thread>

#include "core/assistant/conversation.h"
#include "core/assistant/memory.h"
#include "db/db_path.h"
#include "db/db_test_support.h"
#include "db/open.h"
#include "lib/app_setup.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_seed.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/loopback_client.h"

// Starts the executable named by QUIB_WEB as a child process on a fresh demo PC and drives it over
// loopback HTTP. QuibWeb creates the PC's folder, spawns the program and takes port and token from
// the first line it prints; each fixture test has its own instance. Commands go through invoke,
// which adds the token, while raw sockets serve where a request must stay unfinished or a
// connection open. Some tests also open the same PC from this process, to lock or prepare its
// database or to read what the program left there. Without QUIB_WEB the tests are skipped.
extern char** environ;

namespace {

using Json = nlohmann::ordered_json;

// A running quib-web on a fresh demo PC, with the port and token of its address line.
// `prepare` changes the PC (its folder given) before quib-web starts on it.
class QuibWeb {
 public:
  // Each step that fails returns early and leaves port_ at 0 or token_ empty, so a caller must
  // check ready() before using the object.
  explicit QuibWeb(const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    const char* exe = std::getenv("QUIB_WEB");
    if (exe == nullptr) return;
    // The process id keeps parallel test processes apart, and the counter keeps apart the
    // instances within one process.
    dir_ = std::filesystem::temp_directory_path() /
           ("quib-web-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // A folder left behind by an earlier process with the same id would otherwise leak its state
    // into this PC.
    std::filesystem::remove_all(dir_);
    if (!quib::platform::emulated::create_demo_pc(dir_)) return;
    if (prepare) prepare(dir_);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is how its address line
    // reaches read_line.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string pc = dir_.string();
    // argv needs writable characters, so the texts are copied into strings that live until the
    // spawn call has returned.
    std::string exe_text = exe;
    std::vector<char*> argv = {exe_text.data(),
                               const_cast<char*>("--pc"),
                               pc.data(),
                               const_cast<char*>("--port"),
                               const_cast<char*>("0"),
                               nullptr};
    // After a failed spawn the value -1 tells the destructor that there is no child to end.
    if (posix_spawn(&pid_, exe, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // This process must also close its own write end. Otherwise the pipe would not reach its end
    // when the child dies early, and read_line would sit out its whole deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    auto line = read_line();
    if (!line) return;
    const std::string prefix = "quib-web: http://127.0.0.1:";
    if (!line->starts_with(prefix)) return;
    auto slash = line->find('/', prefix.size());
    port_ = std::stoi(line->substr(prefix.size(), slash - prefix.size()));
    // "#token=" is 7 characters long; the rest of the line is the token.
    token_ = line->substr(line->find("#token=") + 7);
  }
  ~QuibWeb() {
    // The check matters beyond tidiness: kill with -1 would signal every process this user may
    // signal. The child is ended and reaped before its folder is removed, so that it no longer
    // writes there.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
    std::error_code ec;
    // The overload with an error code reports a failed removal without throwing, as a destructor
    // must not.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool ready() const { return port_ > 0 && !token_.empty(); }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& dir() const { return dir_; }

  // POST /ipc/invoke with the token; status and body.
  std::pair<int, std::string> invoke(const std::string& body, httplib::Headers headers = {}) {
    // headers is a copy, so the caller's own list stays as it was; a test can add an Origin and
    // still send the right token.
    headers.emplace("X-Quib-Token", token_);
    return post("/ipc/invoke", body, headers);
  }
  std::pair<int, std::string> post(const std::string& path, const std::string& body,
                                   const httplib::Headers& headers) {
    // A client for each request means that calls from several threads share no connection.
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Post(path.c_str(), headers, body, "application/json");
    // A request without a response gives status 0 and an empty body, which callers see as a failed
    // comparison.
    if (!res) return {0, ""};
    return {res->status, res->body};
  }

 private:
  // Gives the first line without its newline, or nothing when the pipe ends or 30 seconds pass.
  std::optional<std::string> read_line() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // Waiting in steps of one second keeps the deadline in force; a bare read would block for as
      // long as the child stays silent. When the child has closed its end, poll returns and the
      // read below gives 0 bytes, which ends the wait at once.
      if (::poll(&p, 1, 1000) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }

  static inline int counter_ = 0;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string token_;
};

class QuibWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check has to come first: without the variable QuibWeb starts nothing, and ready() would
    // turn the skip into a failure.
    if (std::getenv("QUIB_WEB") == nullptr) GTEST_SKIP() << "QUIB_WEB is not set";
    ASSERT_TRUE(web_.ready());
  }
  QuibWeb web_;
};

TEST_F(QuibWebTest, AnswersCommandsThroughTheBridge) {
  EXPECT_EQ(
      web_.invoke(R"({"cmd":"app_info","args":{}})"),
      std::make_pair(
          200, std::string(R"({"ok":{"name":"Quib","version":"1.22.9","schemaVersion":15}})")));
  // Command names match by exact case. An unknown command is still answered with status 200, with
  // the error inside the body.
  EXPECT_EQ(web_.invoke(R"({"cmd":"App_Info","args":{}})"),
            std::make_pair(200, std::string(R"({"err":"Command App_Info not found"})")));
  // Objects, an array and null all give the same answer, so this command refuses before the shape
  // of its arguments matters.
  for (const char* args : {"{}", R"({"x":1})", "[1,2]", "null", R"({"paths":"C:\\"})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(
        web_.invoke(std::string(R"({"cmd":"dev_seed_history","args":)") + args + "}"),
        std::make_pair(
            200, std::string(R"({"err":"Solo está disponible en la versión de desarrollo."})")));
  }
  // 200.0 is a valid JSON number but not an integer, so it is refused as the wrong type. Only the
  // start of the message is compared: rfind with position 0 returns 0 just when the text begins
  // with it.
  auto [limit_status, limit_body] = web_.invoke(R"({"cmd":"history_runs","args":{"limit":200.0}})");
  EXPECT_EQ(limit_status, 200);
  EXPECT_EQ(Json::parse(limit_body)["err"].get<std::string>().rfind(
                "invalid args `limit` for command `history_runs`: invalid type: ", 0),
            0u)
      << limit_body;
  auto [status, body] = web_.invoke(R"({"cmd":"list_drives"})");
  EXPECT_EQ(status, 200);
  Json drives = Json::parse(body)["ok"];
  ASSERT_TRUE(drives.is_array());
  ASSERT_GE(drives.size(), 2u);
  EXPECT_EQ(drives[0]["letter"], "C:");
  // Json is the ordered variant, which keeps keys as they were sent, so this checks that letter
  // comes first.
  EXPECT_EQ(drives[0].begin().key(), "letter");
}

TEST_F(QuibWebTest, RefusesForeignRequestsAndBadBodies) {
  // Without the token, or with a wrong one.
  EXPECT_EQ(web_.post("/ipc/invoke", R"({"cmd":"app_info"})", {}).first, 403);
  // A wrong token gets the same status as none at all.
  EXPECT_EQ(web_.post("/ipc/invoke", R"({"cmd":"app_info"})", {{"X-Quib-Token", "0"}}).first, 403);
  EXPECT_EQ(web_.post("/test/dialog", R"("C:\\x")", {}).first, 403);
  // A foreign origin or host, even with the token.
  EXPECT_EQ(web_.invoke(R"({"cmd":"app_info"})", {{"Origin", "http://evil.example"}}).first, 403);
  // The host's own address as origin is accepted, so the refusal above is due to the foreign
  // origin and not to the header being present.
  EXPECT_EQ(web_.invoke(R"({"cmd":"app_info"})", {{"Origin", "http://" + web_.host()}}).first, 200);
  {
    // The connection goes to the right port with the right token; only the Host header names
    // another place, and that alone is enough for a 403.
    httplib::Client client("127.0.0.1", web_.port());
    auto res = client.Post("/ipc/invoke", {{"X-Quib-Token", web_.token()}, {"Host", "localhost:1"}},
                           R"({"cmd":"app_info"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  // The event stream is guarded like the other endpoints.
  for (const httplib::Headers& headers :
       {httplib::Headers{}, httplib::Headers{{"X-Quib-Token", "0"}},
        httplib::Headers{{"X-Quib-Token", web_.token()}, {"Origin", "http://x"}}}) {
    httplib::Client client("127.0.0.1", web_.port());
    client.set_read_timeout(5, 0);  // an opened stream would never end
    auto res = client.Get("/ipc/events", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  // A body that is not exactly one request: nothing runs.
  using namespace std::string_literals;
  // The texts are std::string, so the one with a NUL in the middle is sent whole, with "garbage"
  // after it; a C string would end at the NUL and look like a good request.
  for (std::string body :
       {"{not json"s, R"({"args":{}})"s, R"({"cmd":"app_info","cmd":"dev_seed_history"})"s,
        R"({"cmd":"app_info","args":{},"args":{"x":1}})"s,
        R"({"cmd":"app_info"})"s + '\0' + "garbage",
        R"({"cmd":"delete_trash_items","args":{"ids":)" + std::string(20'000, '[') +
            std::string(20'000, ']') + "}}"}) {
    SCOPED_TRACE(body.substr(0, 60));
    // A body that cannot be read gives 400, unlike a command that was read and then failed, which
    // gives 200 with an err.
    EXPECT_EQ(web_.invoke(body).first, 400);
  }
  // Still serving.
  EXPECT_EQ(web_.invoke(R"({"cmd":"app_info"})").first, 200);
}

TEST_F(QuibWebTest, IntegersBeyondSixtyFourBitsAreOutOfRange) {
  // The id is 2 to the 64th power, one more than the largest unsigned 64-bit integer. The message
  // must repeat all its digits, which would be lost if the number passed through a double.
  EXPECT_EQ(web_.invoke(R"({"cmd":"delete_trash_items","args":{"ids":[18446744073709551616]}})")
                .second,
            R"({"err":"invalid args `ids` for command `delete_trash_items`: invalid value: )"
            R"(integer `18446744073709551616`, expected i64"})");
}

TEST_F(QuibWebTest, KeepsAnsweringWhileSlowStreamingAndHugeClientsAreInFlight) {
  using quib::test::RawClient;
  const int port = web_.port();
  const std::string host = "Host: " + web_.host() + "\r\n";
  const std::string token = "X-Quib-Token: " + web_.token() + "\r\n";
  // The clients are kept until the test ends, which keeps their connections open together.
  std::vector<RawClient> slow, streams;
  for (int i = 0; i < 16; ++i) {
    slow.emplace_back(port);
    // The blank line that ends a request's head is left out, so the server goes on waiting for
    // more headers from these sixteen.
    ASSERT_TRUE(slow.back().send("POST /ipc/invoke HTTP/1.1\r\n" + host));
  }
  for (int i = 0; i < 8; ++i) {
    streams.emplace_back(port);
    ASSERT_TRUE(streams.back().send("GET /ipc/events HTTP/1.1\r\n" + host + token + "\r\n"));
    // Reading up to the blank line makes sure that the stream is open before the next step counts
    // on it.
    ASSERT_TRUE(streams.back().read_until("\r\n\r\n", std::chrono::seconds(5)));
    EXPECT_TRUE(streams.back().received().starts_with("HTTP/1.1 200 OK\r\n"));
  }
  // A body claimed at 256 MiB is refused from its head, after only a little of it was sent.
  RawClient huge(port);
  // 268435456 is 256 times 1024 times 1024, while the body sent is 65,536 bytes. An answer within
  // five seconds therefore cannot have waited for the rest.
  ASSERT_TRUE(huge.send("POST /ipc/invoke HTTP/1.1\r\n" + host + token +
                        "Content-Type: application/json\r\nContent-Length: 268435456\r\n\r\n" +
                        std::string(64 * 1024, '[')));
  auto refused = quib::test::read_answer(huge, std::chrono::seconds(5));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  // Commands are answered all along, while the slow clients trickle their headers.
  for (int i = 0; i < 10; ++i) {
    // One more header line for each slow client in each round keeps their heads growing but never
    // finished. The result of send is not checked, since the test asks nothing of these clients
    // themselves.
    for (auto& s : slow) s.send("X-Slow: " + std::to_string(i) + "\r\n");
    EXPECT_EQ(web_.invoke(R"({"cmd":"app_info"})").first, 200) << i;
  }
  // A wait of zero asks only whether the stream has been closed by now; the load must not have
  // cost any open stream its connection.
  for (auto& s : streams) EXPECT_FALSE(s.closed_within(std::chrono::milliseconds(0)));
}

TEST_F(QuibWebTest, SlowCommandsHoldNothingThatOthersNeed) {
  // Another connection holds the database's write lock: every empty_trash waits for it (up to
  // the busy timeout), while app_info needs no write.
  auto db_file = web_.dir() / "drives" / "C" / "Users" / "usuario" / "AppData" / "Roaming" /
                 "app.quib.desktop" / "quib.db";
  sqlite3* lock = nullptr;
  // Opened directly as a file below the PC's folder, because the lock must belong to a connection
  // outside quib-web.
  ASSERT_EQ(sqlite3_open(db_file.c_str(), &lock), SQLITE_OK);
  // quib-web's own start-up work (maintenance, the watcher) may be reading at this moment.
  sqlite3_busy_timeout(lock, 5000);
  // EXCLUSIVE takes the lock at once; a plain BEGIN would take none until the first statement that
  // needs it.
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<quib::test::RawClient> slow;
  const std::string request = quib::test::http_request(
      "POST", "/ipc/invoke", web_.port(), "X-Quib-Token: " + web_.token(),
      R"({"cmd":"empty_trash","args":{}})");
  // Raw clients send without waiting for the answer, so all eight requests can be pending at the
  // same time.
  for (int i = 0; i < 8; ++i) {
    slow.emplace_back(web_.port());
    ASSERT_TRUE(slow.back().send(request));
  }
  // Answered while the eight are held up, so waiting commands must not use up what serves the
  // others.
  EXPECT_EQ(web_.invoke(R"({"cmd":"app_info"})").first, 200);
  for (auto& s : slow) {
    EXPECT_FALSE(s.read_until("HTTP/1.1", std::chrono::milliseconds(0)));  // still waiting
  }
  // Ends the transaction with nothing written; it existed only for its lock.
  ASSERT_EQ(sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(lock);
  for (auto& s : slow) {
    auto answer = quib::test::read_answer(s, std::chrono::seconds(20));
    ASSERT_TRUE(answer);
    // Each delayed command must succeed and not merely end, so the lock has to be released before
    // their busy timeout runs out.
    EXPECT_EQ(answer->body.rfind("{\"ok\":", 0), 0u) << answer->body;
  }
}

TEST_F(QuibWebTest, IdleSocketsGiveWayToARequest) {
  std::vector<quib::test::RawClient> idle;
  // These sockets connect and send nothing, so the request after them must not need one of them to
  // finish first.
  for (int i = 0; i < 200; ++i) idle.emplace_back(web_.port());
  EXPECT_EQ(web_.invoke(R"({"cmd":"app_info"})").first, 200);
}

TEST(QuibWebStart, AFailingRandomSourceStopsTheStart) {
  const char* exe = std::getenv("QUIB_WEB");
  if (exe == nullptr) GTEST_SKIP() << "QUIB_WEB is not set";
  auto dir = std::filesystem::temp_directory_path() /
             ("quib-web-random-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(quib::platform::emulated::create_pc(dir,
                                                  quib::platform::emulated::minimal_pc_config()));
  // Both named sources are set to fail once with code 5, so turning from one to the other does not
  // yield a token either.
  std::ofstream(dir / "state" / "failures.json") << R"({"BCryptGenRandom":{"count":1,"code":5},"RtlGenRandom":{"count":1,"code":5}})";
  auto finished = quib::test::run_to_end({exe, "--pc", dir.string(), "--port", "0"},
                                         {"QUIB_WEB_TOKEN"}, std::chrono::seconds(30));
  // Removed before the assertions, since a failed ASSERT leaves the test and would leave the
  // folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->code, 1);
  EXPECT_EQ(finished->out, "");  // no address, nothing served
  EXPECT_TRUE(finished->err.starts_with("quib-web: no se pudo generar el token de acceso: "))
      << finished->err;
}

TEST_F(QuibWebTest, AnswersDialogsFromTheQueue) {
  // The queued answers are used in order, whichever dialog asks: the path goes to the first open
  // and the null to the save.
  EXPECT_EQ(web_.post("/test/dialog", R"({"answers":["D:\\Fotos",null]})",
                      {{"X-Quib-Token", web_.token()}})
                .first,
            200);
  EXPECT_EQ(web_.invoke(R"({"cmd":"plugin:dialog|open","args":{}})").second,
            R"({"ok":"D:\\Fotos"})");
  EXPECT_EQ(web_.invoke(R"({"cmd":"plugin:dialog|save","args":{}})").second, R"({"ok":null})");
  // The queue is empty by now, and an empty queue answers like a cancelled dialog.
  EXPECT_EQ(web_.invoke(R"({"cmd":"plugin:dialog|open","args":{}})").second, R"({"ok":null})");
  auto first = web_.invoke(R"({"cmd":"plugin:event|listen","args":{"event":"x"}})").second;
  auto second = web_.invoke(R"({"cmd":"plugin:event|listen","args":{"event":"x"}})").second;
  // Two listeners for the same event must get different ids, or ending one could not be told from
  // ending the other.
  EXPECT_NE(first, second);
}

TEST_F(QuibWebTest, TrashCommandsDecodeAndRunTheirElevatedChild) {
  // An argument that is missing altogether is reported by name, before anything is deleted.
  EXPECT_EQ(web_.invoke(R"({"cmd":"delete_trash_items","args":{}})").second,
            R"({"err":"invalid args `ids` for command `delete_trash_items`: command )"
            R"(delete_trash_items missing required key ids"})");
  // The elevated copy is quib-web itself: it runs the deletion mode to its end (nothing of
  // these ids is live, so it exits 0) and the command answers null.
  EXPECT_EQ(web_.invoke(R"({"cmd":"delete_trash_items_as_admin","args":{"ids":[3,12]}})").second,
            R"({"ok":null})");
  // The emulated PC logs elevated starts as one JSON object per line; the first line belongs to
  // the command above.
  std::ifstream log(web_.dir() / "log" / "elevated.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  Json entry = Json::parse(line);
  ASSERT_EQ(entry["args"].size(), 4u);
  EXPECT_EQ(entry["args"][0], "--eliminar-papelera");
  // The ids 3 and 12 travel as a single argument joined by a comma, which is why four arguments
  // are expected in all.
  EXPECT_EQ(entry["args"][1], "3,12");
  EXPECT_EQ(entry["args"][2], "--db");
  // The database is named by its path inside the PC, with backslashes, and not by its place in the
  // test's folder.
  EXPECT_TRUE(entry["args"][3].get<std::string>().ends_with("\\app.quib.desktop\\quib.db"));
  EXPECT_EQ(entry["outcome"], "accepted");
  EXPECT_EQ(entry["exitCode"], 0);
}

TEST_F(QuibWebTest, RuleCommandsAnswerThroughTheBridge) {
  auto [status, body] = web_.invoke(R"({"cmd":"cleanup_overview","args":{}})");
  EXPECT_EQ(status, 200);
  Json overview = Json::parse(body)["ok"];
  ASSERT_EQ(overview["rules"].size(), 5u);
  EXPECT_EQ(overview["rules"][0]["key"], "capturas");
  // The answer speaks of the test mode and not of the id, so the mode is what refuses this command
  // here.
  EXPECT_EQ(web_.invoke(R"({"cmd":"rule_run_now","args":{"id":999999}})").second,
            R"({"err":"Quib está en modo prueba: tu sistema de almacenamiento sigue limpiando. )"
            R"(Haz el relevo primero."})");
  EXPECT_EQ(web_.invoke(R"({"cmd":"rule_delete","args":{"id":999999}})").second,
            R"({"err":"Las reglas de Quib no se borran; puedes desactivarlas."})");
  // "7:5" is accepted as it is and padded to two digits on each side, which the next overview
  // shows as "07:05".
  EXPECT_EQ(web_.invoke(R"({"cmd":"set_maintenance_hour","args":{"hour":"7:5"}})").second,
            R"({"ok":null})");
  EXPECT_EQ(Json::parse(web_.invoke(R"({"cmd":"cleanup_overview","args":{}})").second)["ok"]["hour"],
            "07:05");
}

// clean_now runs a pass and answers its report; while another process's pass holds the lock, it
// waits for that pass and answers the report that pass stored.
TEST_F(QuibWebTest, CleanNowAnswersItsPassOrTheOneThatHeldTheLock) {
  // quib-web's start-up job takes the same lock for its recovery, and a clean_now that finds it
  // held waits and then, with no pass report stored yet, answers busy: ask again until the
  // start-up job has let go.
  auto [status, body] = web_.invoke(R"({"cmd":"clean_now","args":{}})");
  // Any answer other than the busy one ends the loop. If all 50 repeats stay busy, the last answer
  // goes on to the assertions below and fails there.
  for (int attempt = 0; attempt < 50 && body.find("terminando otra pasada") != std::string::npos;
       ++attempt) {
    std::tie(status, body) = web_.invoke(R"({"cmd":"clean_now","args":{}})");
  }
  EXPECT_EQ(status, 200);
  Json own = Json::parse(body)["ok"];
  EXPECT_EQ(own["ran"], true) << body;
  EXPECT_EQ(own["failures"], Json::array()) << body;

  // The database path and the database opening further down go through the installed platform, so
  // this process needs the same PC as quib-web. The previous platform is put back at the end.
  auto pc = quib::platform::emulated::EmulatedPlatform::open(web_.dir());
  ASSERT_TRUE(pc);
  auto previous = quib::install_platform(std::move(*pc));
  // Nothing outside quib-web shows when the request's own pass has found the lock held, so the
  // other pass may let go first; the request then runs a pass of its own and answers that, and
  // the round, which says nothing of the wait, is played again. Any other answer decides.
  const std::string theirs =
      R"({"at":"2026-02-02T10:00:00Z","ran":true,"organized":7,"cleaned":2,"freedBytes":5,"failures":[]})";
  // Stays empty while no round has shown a request that waited.
  std::optional<std::string> decided;
  for (int round = 0; round < 5 && !decided; ++round) {
    SCOPED_TRACE(round);
    // The environment variable points the helper at the same PC folder, so that it and quib-web
    // contend for one lock.
    quib::test::HelperProcess other("hold_mutex", {"Local\\QuibMantenimiento", "C:\\nunca"},
                                    {{quib::platform::emulated::kPcEnvVar, web_.dir().string()}});
    // The helper prints this once it has the lock; a request sent earlier could win it.
    ASSERT_EQ(other.read_line(), "held");
    // The other pass stores its report while this request waits for the lock.
    auto answer = std::async(std::launch::async,
                             [&] { return web_.invoke(R"({"cmd":"clean_now","args":{}})"); });
    {
      auto db = quib::db::open_database(*quib::db::default_db_path());
      ASSERT_TRUE(db);
      // An UPDATE changes only a row that exists, so a report must have been stored before this
      // point.
      quib::test::exec(*db, "UPDATE ajustes SET valor = '" + theirs +
                                "' WHERE clave = 'ultima_pasada'");
    }
    // Ending the helper is what lets go of the lock and frees the waiting request.
    other.kill();
    const std::string got = answer.get().second;
    Json reply = Json::parse(got);
    // A report that ran but carries another time than the stored one came from the request's own
    // pass, so the round proves nothing. The object check comes first, so that an err reply counts
    // as decided and fails the comparison below.
    const bool own_pass = reply["ok"].is_object() && reply["ok"]["ran"] == true &&
                          reply["ok"]["at"] != Json::parse(theirs)["at"];
    if (!own_pass) decided = got;
  }
  // If all five rounds were undecided the value is still empty, and this fails too.
  EXPECT_EQ(decided, std::string(R"({"ok":)") + theirs + "}");
  quib::install_platform(std::move(previous));
}

TEST_F(QuibWebTest, DuplicatesAndSpaceCommandsAnswerThroughTheBridge) {
  // Nothing analysed yet: no summary, no groups, empty lists; the moving commands open their
  // runs all the same.
  EXPECT_EQ(web_.invoke(R"({"cmd":"duplicates_summary","args":{}})").second, R"({"ok":null})");
  Json found = Json::parse(web_.invoke(R"({"cmd":"duplicates_find","args":{}})").second);
  EXPECT_EQ(found["ok"]["groups"], Json::array()) << found.dump();
  // Null before the search and 0 after it: having looked and found nothing differs from never
  // having looked.
  EXPECT_EQ(web_.invoke(R"({"cmd":"duplicates_summary","args":{}})").second, R"({"ok":0})");
  for (const char* command : {R"({"cmd":"duplicates_remove","args":{"requests":[]}})",
                              R"({"cmd":"trash_files","args":{"files":[]}})"}) {
    // An empty list is a valid request and still gets a full report, with nothing done and no
    // first error.
    Json bulk = Json::parse(web_.invoke(command).second);
    EXPECT_EQ(bulk["ok"]["done"], 0) << command << " " << bulk.dump();
    EXPECT_EQ(bulk["ok"]["firstError"], nullptr) << command;
  }
  for (const char* command : {R"({"cmd":"space_overview","args":{}})",
                              R"({"cmd":"space_search_duplicates","args":{}})"}) {
    Json overview = Json::parse(web_.invoke(command).second);
    ASSERT_TRUE(overview.contains("ok")) << command << " " << overview.dump();
    // The order of the keys is part of what is checked, and the ordered Json keeps it.
    EXPECT_EQ(overview["ok"].begin().key(), "duplicates") << command;
    EXPECT_TRUE(overview["ok"]["files"]["big"].is_array()) << command;
    EXPECT_TRUE(overview["ok"]["leftovers"].is_array()) << command;
  }
  Json lists = Json::parse(web_.invoke(R"({"cmd":"big_files","args":{}})").second);
  EXPECT_TRUE(lists["ok"]["unused"].is_array()) << lists.dump();
  // Leaving requests out is an error, although an empty list was accepted above.
  EXPECT_EQ(Json::parse(web_.invoke(R"({"cmd":"duplicates_remove","args":{}})").second)["err"],
            "invalid args `requests` for command `duplicates_remove`: command duplicates_remove "
            "missing required key requests");
}

TEST_F(QuibWebTest, AlbumCommandsAnswerThroughTheBridge) {
  Json overview = Json::parse(web_.invoke(R"({"cmd":"albums_overview","args":{}})").second);
  ASSERT_TRUE(overview.contains("ok")) << overview.dump();
  // Collected in the order they were sent, so an added, renamed or moved key fails the comparison.
  std::vector<std::string> keys;
  for (const auto& item : overview["ok"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"albumsRoot", "libraryRoots", "albums", "crossDrive",
                                            "missing", "actingOnReal"}));
  // An album that is not there gives an empty list and no error.
  EXPECT_EQ(web_.invoke(R"({"cmd":"album_files","args":{"album":"D:\\Nada"}})").second,
            R"({"ok":[]})");
  const std::string test_mode =
      R"({"err":"Quib está en modo prueba: tu sistema de almacenamiento sigue encargándose de )"
      R"(los álbumes."})";
  // The commands that change albums are all refused in test mode, even with empty lists that would
  // change nothing.
  for (const char* command :
       {R"({"cmd":"album_create","args":{"name":"Viajes"}})",
        R"({"cmd":"album_add","args":{"album":"D:\\A","photos":[]}})",
        R"({"cmd":"album_remove","args":{"files":[]}})",
        R"({"cmd":"album_delete_everywhere","args":{"file":"D:\\a.jpg"}})",
        R"({"cmd":"albums_rebuild","args":{}})"}) {
    EXPECT_EQ(web_.invoke(command).second, test_mode) << command;
  }
  // The same command without photos gets the argument error, so arguments are decoded before the
  // mode is looked at.
  EXPECT_EQ(web_.invoke(R"({"cmd":"album_add","args":{"album":"D:\\A"}})").second,
            R"({"err":"invalid args `photos` for command `album_add`: command album_add missing )"
            R"(required key photos"})");
}

TEST_F(QuibWebTest, AnalysisCommandsAnswerAndItsEventsReachTheEventStream) {
  // Cancelling is accepted with no analysis started yet.
  EXPECT_EQ(web_.invoke(R"({"cmd":"cancel_analysis","args":{}})").second, R"({"ok":null})");
  // The analysis may start only once the stream is open, or its closing event could pass before
  // anyone listens.
  std::promise<void> subscribed;
  std::promise<std::string> done;
  std::thread stream([&] {
    httplib::Client client("127.0.0.1", web_.port());
    client.set_read_timeout(std::chrono::seconds(60));
    std::string received;
    bool answered = false;
    auto result = client.Get(
        "/ipc/events", {{"X-Quib-Token", web_.token()}},
        [&](const httplib::Response&) {
          subscribed.set_value();
          return true;
        },
        [&](const char* data, std::size_t size) {
          // An event may arrive split over several chunks, so the search runs over all that has
          // been received so far and not over this chunk alone.
          received.append(data, size);
          const std::string mark = "event: analysis://done\ndata: ";
          auto at = received.find(mark);
          if (at == std::string::npos) return true;
          // A blank line ends an event. Until it has come, the payload may be incomplete, and the
          // handler asks for more.
          auto end = received.find("\n\n", at);
          if (end == std::string::npos) return true;
          done.set_value(received.substr(at + mark.size(), end - at - mark.size()));
          answered = true;
          // Returning false ends the request, which would otherwise go on as long as the stream
          // stays open.
          return false;
        });
    // The promise gets a value on this path too, so that the test does not wait forever. The text
    // is not JSON and fails the object check below, which prints it.
    if (!answered) done.set_value("stream ended: " + httplib::to_string(result.error()));
  });
  subscribed.get_future().wait();
  EXPECT_EQ(web_.invoke(R"({"cmd":"start_analysis","args":{}})").second, R"({"ok":null})");
  const std::string payload = done.get_future().get();
  // Joined before the first assertion that can leave the test: destroying a thread that is still
  // joinable ends the process.
  stream.join();
  // With exceptions off, unreadable text becomes a discarded value that is no object, and the
  // assertion reports it.
  Json outcome = Json::parse(payload, nullptr, false);
  ASSERT_TRUE(outcome.is_object()) << payload;
  EXPECT_EQ(outcome["status"], "completed");
  EXPECT_EQ(outcome["summary"]["drives"].size(), 2u);
  EXPECT_GT(outcome["summary"]["files"].get<std::uint64_t>(), 0u);
  // Compared as text, so the stored summary must match the one in the event down to the order of
  // its keys.
  EXPECT_EQ(web_.invoke(R"({"cmd":"last_analysis","args":{}})").second,
            R"({"ok":)" + outcome["summary"].dump() + "}");
}

namespace assistant_start {

namespace emulated = quib::platform::emulated;

// Runs `work` with the PC installed in this process and the database path of the program on it
// (its data folder created), as a program started on the PC would have them.
void on_pc(const std::filesystem::path& dir, const std::function<void(const std::string&)>& work) {
  auto opened = emulated::EmulatedPlatform::open(dir, emulated::QueuedFailures::Leave);
  ASSERT_TRUE(opened);
  auto previous = quib::install_platform(std::move(*opened));
  auto roaming = quib::os().env().known_folder(quib::platform::KnownFolder::RoamingAppData);
  if (roaming) {
    // The folder may be there already, as on a second call for the same PC, so the result of
    // creating it is ignored.
    std::string data_dir = *roaming + "\\" + std::string(quib::app::kDataFolderName);
    (void)quib::os().files().create_directory(data_dir);
    work(data_dir + "\\" + std::string(quib::app::kDatabaseFileName));
  }
  // Put back before the last assertion, because a failed ASSERT returns at once and would leave
  // this PC installed for later tests.
  quib::install_platform(std::move(previous));
  ASSERT_TRUE(roaming);
}

TEST(QuibWebStart, HandsTheSavedConversationToTheAssistantsMemory) {
  if (std::getenv("QUIB_WEB") == nullptr) GTEST_SKIP() << "QUIB_WEB is not set";
  using quib::assistant::Turn;
  // The callback runs before quib-web is spawned, so the saved conversation is already in the
  // database when the program starts.
  QuibWeb web([](const std::filesystem::path& dir) {
    on_pc(dir, [](const std::string& db_path) {
      auto db = quib::db::open_database(db_path);
      ASSERT_TRUE(db);
      std::vector<Turn> turns;
      // Gives the pairs q1/a1 to q4/a4, one more than the memory is expected to hand back.
      for (int i = 1; i <= 4; ++i) {
        turns.push_back(Turn{"q" + std::to_string(i), "a" + std::to_string(i), i, {}, {}});
      }
      ASSERT_TRUE(quib::assistant::save_conversation(*db, turns));
    });
  });
  ASSERT_TRUE(web.ready());
  on_pc(web.dir(), [](const std::string& db_path) {
    auto db = quib::db::open_database(db_path);
    ASSERT_TRUE(db);
    // Of the four saved turns the last three come back, oldest first, and q1 is left out. The
    // conversation itself is empty afterwards, so its turns were moved and not copied.
    EXPECT_EQ(quib::assistant::load_previous_conversations(*db),
              (std::vector<quib::assistant::Exchange>{{"q2", "a2"}, {"q3", "a3"}, {"q4", "a4"}}));
    auto conversation = quib::assistant::load_conversation(*db);
    ASSERT_TRUE(conversation);
    EXPECT_TRUE(conversation->empty());
  });
}

}  // namespace assistant_start

}  // namespace
