// The application object that both hosts drive: the registered shared states, the dispatcher
// of the named commands (quick commands inline, the others as command tasks on the runtime),
// and the one sink through which events leave.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/app_state.h"
#include "commands/command.h"
#include "lib/host/host_api.h"
#include "lib/runtime.h"

namespace quib::app {

// A thread that the program needs could not be created: the end of a start, or the rejection of
// a command that no worker thread can run.
inline constexpr std::string_view kSpawnFailed = "failed to spawn thread";

class Application final : public AppHandle {
 public:
  explicit Application(ThreadStarter starter = start_thread);
  ~Application() override;

  // Parses the argument text with the bounded parser (a text that is not exactly one JSON
  // value, or nests too deep, is answered as a bytes payload would be: every argument of the
  // command is refused) and dispatches.
  void invoke(std::string_view command, std::string_view args_json, ReplyFn done) override;
  void set_event_sink(EventSink sink) override;

  // dispatch_command: true when the name is a known command with a body; the invocation then
  // belongs to its entry, which answers once (with kSpawnFailed when the runtime can start no
  // thread for it, or once the application is closing). False otherwise, and `done` gets
  // "Command {} not found".
  bool dispatch(std::string_view command, commands::Payload payload, ReplyFn done);

  // Sends one event through the sink; dropped when no sink is set.
  void emit(std::string_view event, std::string_view payload_json);
  commands::EmitFn emitter();

  commands::States& states() { return states_; }
  // Keeps a background thread (a watcher) for the application's life; it is asked to stop
  // and joined when the application ends.
  void add_background_thread(std::jthread thread);
  CommandRuntime& runtime() { return *runtime_; }

  // Ends the process with `code` at once, as closing the window does: the commands not
  // started yet are dropped, the running ones are asked to stop, and nothing is waited for
  // (an action in progress stays pending in the journal and is recovered at the next start).
  [[noreturn]] void quit_now(int code);

 private:
  commands::States states_;
  std::mutex sink_mutex_;
  std::shared_ptr<EventSink> sink_;
  std::unique_ptr<CommandRuntime> runtime_;
  std::mutex threads_mutex_;
  std::vector<std::jthread> background_;
};

}  // namespace quib::app
