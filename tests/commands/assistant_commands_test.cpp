// The assistant's commands through their bodies: readiness from the model files and the
// service, one question at a time across processes, the streamed events, ratings given while a
// question runs, the database frame, and the marker header kept out of every trace.
#include "commands/assistant_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/assistant/conversation.h"
#include "core/assistant/pipeline.h"
#include "core/assistant/question_log.h"
#include "db/open.h"
#include "platform/platform.h"
#include "support/fake_https.h"
#include "support/helper_process.h"
#include "support/test_pc.h"

namespace quib::commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The constructor creates only the folder of this path. The database file itself appears when a
// command first opens it, which the warm-up test relies on.
constexpr const char* kDbPath = "C:\\datos\\quib.db";
constexpr const char* kFolder = "C:\\Program Files\\Quib\\quib-ai";
// A value distinctive enough that finding it in a reply, in stderr or in a file can only mean the
// header leaked there.
constexpr const char* kSecret = "valor-de-marca-7f3a";

// Each piece becomes its own event, so {"Ho", "la"} yields two content chunks and then the [DONE]
// mark that closes the stream.
std::string done_stream(const std::vector<std::string>& pieces) {
  std::string body;
  for (const auto& piece : pieces) body += test::sse_data(test::content_chunk(piece));
  return body + "data: [DONE]\n\n";
}

class AssistantCommandsTest : public testing::Test {
 protected:
  // The service starts configured, so a test that needs it offline empties config_text, and one
  // that asks online must first script a reply in fake_.
  AssistantCommandsTest() {
    pc_.mkdirs("C:\\datos");
    fake_.trust_in(pc_.dir());
    service_.ai.config_text = Json{{"url", fake_.base_url()},
                                   {"headerName", "X-Quib-App"},
                                   {"headerValue", kSecret}}
                                  .dump();
  }

  // Runs one command body as a separate invocation. States is rebuilt each time from kDbPath and a
  // copy of service_, so a change to service_ takes effect on the next call, and turns reach later
  // calls through the database. The args must be valid JSON, because the parse result is
  // dereferenced directly.
  Answer call(Body body, const char* command, const char* args = "{}") {
    States states;
    states.manage(std::make_shared<AppPaths>(AppPaths{kDbPath}));
    states.manage(std::make_shared<AssistantService>(service_));
    auto payload = *Payload::parse(args);
    Call invocation(command, payload, states, [this](std::string_view event, std::string_view json) {
      // Two calls can overlap when a test asks on another thread, so the shared list is locked.
      // The views are copied into strings because the list outlives the callback.
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(std::string(event), std::string(json));
    });
    return body(invocation);
  }
  Json state() {
    auto answer = call(body_assistant_state, "assistant_state");
    // EXPECT rather than ASSERT, since ASSERT can only return from a void function. A failed call
    // yields a null Json.
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(*answer) : Json();
  }
  // Leaves a complete model folder whose model.gguf has exactly the given size. It can be called
  // again over a folder that an earlier case spoiled.
  void model_files(std::uint64_t size) {
    // The old entry may be a folder or a link. remove_all deletes either, and takes the link
    // without its target; writing straight over a link would land in the file it points to.
    if (pc_.exists(kFolder)) std::filesystem::remove_all(pc_.host(kFolder) / "llama-cli.exe");
    pc_.write(std::string(kFolder) + "\\llama-cli.exe", "MZ");
    platform::OpenOptions options;
    options.access = platform::Access::Write;
    options.disposition = platform::Disposition::CreateAlways;
    auto model = os().files().open(std::string(kFolder) + "\\model.gguf", options);
    ASSERT_TRUE(model);
    // Only the length is set and no model content is written, so the size is all that these tests
    // can vary in the model.
    ASSERT_TRUE((*model)->set_size(size));
  }

  test::TestPc pc_;
  test::FakeHttps fake_;
  AssistantService service_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST_F(AssistantCommandsTest, ReadyFromTheModelFilesOrTheService) {
  const std::string online_state = R"({"ready":true,"online":true,"history":[]})";
  // Compared as text, which also fixes the order of the keys. The configured service is enough for
  // readiness, as no model file exists yet.
  EXPECT_EQ(call(body_assistant_state, "assistant_state"), online_state);
  service_.ai.config_text = "";
  EXPECT_EQ(state(), Json::parse(R"({"ready":false,"online":false,"history":[]})"));

  const std::uint64_t expected = assistant::expected_model_bytes();
  model_files(expected);
  EXPECT_EQ(state(), Json::parse(R"({"ready":true,"online":false,"history":[]})"));
  // With the model alone every question gets the fixed answer: no local model ever runs.
  auto asked = call(body_assistant_ask, "assistant_ask", R"({"question":"hola"})");
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(Json::parse(*asked)["answer"], assistant::kNotAvailableAnswer);

  // The host path, because std::filesystem works on the real directory behind the fake PC's
  // Windows paths.
  const auto folder = pc_.host(kFolder);
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  // Each case spoils one thing in an otherwise good folder. The lambdas capture expected and
  // folder by reference, so both must outlive the loop.
  const std::vector<Case> cases = {
      {"a model of another size", [&] { model_files(expected - 1); }},
      {"llama-cli.exe a folder", [&] {
         std::filesystem::remove(folder / "llama-cli.exe");
         std::filesystem::create_directory(folder / "llama-cli.exe");
       }},
      {"llama-cli.exe a link", [&] {
         std::filesystem::remove_all(folder / "llama-cli.exe");
         std::ofstream(folder / "real.exe") << "MZ";
         // The link leads to a regular file with the same "MZ" content, so being a link is the
         // only reason left for refusing it.
         std::filesystem::create_symlink(folder / "real.exe", folder / "llama-cli.exe");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the good folder first, so that a leftover from the previous case cannot be what
    // makes this one not ready.
    model_files(expected);
    c.spoil();
    EXPECT_FALSE(state()["ready"]);
  }
}

TEST_F(AssistantCommandsTest, AnAnswerStreamsAsEventsAndComesBackAsItsTurn) {
  fake_.script(test::stream_reply({done_stream({"Ho", "la"})}));
  auto asked = call(body_assistant_ask, "assistant_ask", R"({"question":" ¿Qué tal? "})");
  ASSERT_TRUE(asked) << asked.error();
  // The spaces around the question are trimmed before it is answered and stored. The two pieces
  // join into "Hola", and id 1 is the first entry of a new database, which the rating below uses.
  EXPECT_EQ(*asked, R"({"question":"¿Qué tal?","answer":"Hola","id":1})");
  // Each payload is a JSON value, hence the inner quotes, and the pieces arrive in stream order.
  EXPECT_EQ(events_, (std::vector<std::pair<std::string, std::string>>{
                         {"quib-ia-token", "\"Ho\""}, {"quib-ia-token", "\"la\""}}));
  // The stored turn equals the reply key for key, so an unrated turn carries no "useful" key until
  // the rating adds it.
  EXPECT_EQ(state()["history"], Json::parse("[" + *asked + "]"));
  EXPECT_EQ(call(body_assistant_rate, "assistant_rate", R"({"id":1,"useful":false})"), "null");
  EXPECT_EQ(state()["history"][0]["useful"], false);
  EXPECT_EQ(call(body_assistant_forget, "assistant_forget"), "null");
  EXPECT_EQ(state()["history"], Json::array());
  EXPECT_EQ(call(body_assistant_ask, "assistant_ask", "{}").error(),
            "invalid args `question` for command `assistant_ask`: command assistant_ask missing "
            "required key question");
}

TEST_F(AssistantCommandsTest, TheMarkerHeaderReachesTheServiceAndNothingElse) {
  fake_.script(test::stream_reply({done_stream({"Listo."})}));
  testing::internal::CaptureStderr();
  auto asked = call(body_assistant_ask, "assistant_ask", R"({"question":"hola"})");
  auto state_reply = call(body_assistant_state, "assistant_state");
  // Capture ends before the first assertion that can return early; otherwise stderr would stay
  // captured after the test.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(asked) << asked.error();
  // Shows that the value really was sent, without which the searches below would prove nothing.
  EXPECT_EQ(fake_.requests().at(0).header("X-Quib-App"), kSecret);
  EXPECT_EQ(asked->find(kSecret), std::string::npos);
  EXPECT_EQ(state_reply->find(kSecret), std::string::npos);
  EXPECT_EQ(err.find(kSecret), std::string::npos);
  // Searches the raw bytes of the files left in the PC's directory, the database among them, so
  // the value would be found even inside a binary format.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pc_.dir())) {
    if (!entry.is_regular_file() || entry.path().filename() == "tls-roots.pem") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(kSecret), std::string::npos) << entry.path();
  }
}

// Asks on a thread of its own; the answer when it ends.
class Asking {
 public:
  // The thread starts at construction. join() must be called before destruction, because
  // destroying a std::thread that is still joinable ends the program.
  explicit Asking(std::function<Answer()> ask)
      : thread_([this, ask] { answer_ = ask(); }) {}
  // Joining before reading answer_ is what makes the read valid without a lock.
  Answer join() {
    thread_.join();
    return answer_;
  }

 private:
  // Declared before thread_, so it is already constructed when the thread assigns to it.
  Answer answer_;
  std::thread thread_;
};

TEST_F(AssistantCommandsTest, OneQuestionAtATimeAndRatingsGivenMeanwhileStay) {
  {
    // An earlier turn with id 1 gives the rating something to change while the next question runs.
    // The block closes this connection before the commands open theirs.
    auto db = db::open_database(kDbPath);
    const auto id = *assistant::log_question(*db, "antes", "respuesta");
    ASSERT_TRUE(assistant::append_turn(*db, {"antes", "respuesta", id, std::nullopt, std::nullopt}));
  }
  test::FakeReply slow = test::stream_reply({test::sse_data(test::content_chunk("Un momento"))});
  // The closing step waits at gate 1, so the first question stays unfinished until open_gate(1).
  slow.steps.push_back({"data: [DONE]\n\n", 0ms, 1});
  fake_.script(slow);
  Asking first([this] {
    return call(body_assistant_ask, "assistant_ask", R"({"question":"¿qué ocupa C:?"})");
  });
  // Once the fake server is waiting at the gate, the first question is surely under way. Without
  // this wait the second question could start first and be the one accepted.
  ASSERT_TRUE(fake_.wait_for_waiter(1));
  EXPECT_EQ(call(body_assistant_ask, "assistant_ask", R"({"question":"otra"})").error(),
            kAssistantBusy);
  EXPECT_EQ(call(body_assistant_rate, "assistant_rate", R"({"id":1,"useful":true})"), "null");
  EXPECT_TRUE(state()["history"][0]["useful"]);
  fake_.open_gate(1);
  auto answer = first.join();
  ASSERT_TRUE(answer) << answer.error();
  // The finished question adds its turn to the history as it stands by then. Writing back a
  // history read at its start would lose the rating.
  auto history = state()["history"];
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["useful"], true);
  EXPECT_EQ(history[1]["answer"], "Un momento");
  EXPECT_EQ(fake_.requests().size(), 1u);

  // Another process of the program holding the lock keeps the question out too.
  test::HelperProcess holder("hold_mutex", {"Local\\QuibIA", "C:\\nunca"}, pc_.helper_env());
  // Waits until the other process reports that it has the mutex, so the question cannot arrive
  // before the lock is taken.
  ASSERT_EQ(holder.read_line(), "held");
  EXPECT_EQ(call(body_assistant_ask, "assistant_ask", R"({"question":"otra"})").error(),
            kAssistantBusy);
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(AssistantCommandsTest, TheFrameOfEveryCommand) {
  // The warm-up creates the database of a fresh profile.
  EXPECT_FALSE(pc_.exists(kDbPath));
  EXPECT_EQ(call(body_assistant_warmup, "assistant_warmup"), "null");
  EXPECT_TRUE(pc_.exists(kDbPath));
  {
    auto db = db::open_database(kDbPath);
    // A schema version above what the program knows makes it refuse the database from here on.
    ASSERT_TRUE(db->execute("PRAGMA user_version = 999"));
  }
  // The arguments are all valid, so the refusal can only come from opening the database.
  const struct {
    Body body;
    const char* command;
    const char* args;
  } commands[] = {
      {body_assistant_ask, "assistant_ask", R"({"question":"hola"})"},
      {body_assistant_state, "assistant_state", "{}"},
      {body_assistant_rate, "assistant_rate", R"({"id":1,"useful":true})"},
      {body_assistant_forget, "assistant_forget", "{}"},
      {body_assistant_warmup, "assistant_warmup", "{}"},
  };
  for (const auto& c : commands) {
    auto answer = call(c.body, c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    // rfind from position 0 is a prefix test, which leaves the rest of the message free.
    EXPECT_EQ(answer.error().rfind("la base de datos es de una versión más nueva de Quib (esquema 999;", 0), 0u)
        << answer.error();
  }
  // Without the program's own path there is no assistant folder, and no task.
  pc_.edit([](auto& config) { config.quib_exe.clear(); });
  // The database still has version 999, yet the error is about the missing path: the folder is
  // resolved before the database is opened.
  EXPECT_EQ(call(body_assistant_state, "assistant_state").error(),
            "El sistema no puede encontrar el archivo especificado. (os error 2)");
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace quib::commands
