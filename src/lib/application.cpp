// The dispatcher: matches the name against the registry and runs the body inline, on a worker
// or on the blocking pool; library exceptions are caught here, at the entry of each body.
#include "lib/application.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "commands/registry.h"

namespace quib::app {

namespace {

Reply to_reply(commands::Answer answer) {
  if (answer) return Reply{true, std::move(*answer)};
  return Reply{false, std::move(answer).error()};
}

// Runs one body to its answer; an exception that escapes a library is the rejection.
Reply run_body(const commands::CommandEntry& entry, const commands::Payload& payload,
               const commands::States& states, const commands::EmitFn& emit) {
  try {
    commands::Call call(entry.name, payload, states, emit);
    return to_reply(entry.body(call));
  } catch (const std::exception& e) {
    return Reply{false, e.what()};
  } catch (...) {
    return Reply{false, fmt::format("command {} failed", entry.name)};
  }
}

}  // namespace

Application::Application(ThreadStarter starter)
    : runtime_(std::make_unique<CommandRuntime>(std::move(starter))) {}

// The analysis thread and the runtime go first: they may still use the states and the sink.
Application::~Application() {
  if (auto control = states_.get<commands::AnalysisControl>()) control->stop_and_join();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(background_);
  }
  threads.clear();
  runtime_.reset();
}

void Application::add_background_thread(std::jthread thread) {
  std::lock_guard lock(threads_mutex_);
  background_.push_back(std::move(thread));
}

void Application::invoke(std::string_view command, std::string_view args_json, ReplyFn done) {
  auto payload = commands::Payload::parse(args_json);
  dispatch(command, payload ? std::move(*payload) : commands::Payload::bytes(), std::move(done));
}

bool Application::dispatch(std::string_view command, commands::Payload payload, ReplyFn done) {
  const commands::CommandEntry* entry = commands::find_command(command);
  if (entry == nullptr || entry->body == nullptr) {
    done(Reply{false, fmt::format(fmt::runtime(commands::kCommandNotFound), command)});
    return false;
  }
  switch (entry->dispatch) {
    case commands::DispatchClass::Quick:
      done(run_body(*entry, payload, states_, emitter()));
      break;
    case commands::DispatchClass::Task:
    case commands::DispatchClass::Blocking: {
      // The callback is shared with the job so that a job the runtime refuses (no thread could
      // be started, or the application is closing) is still answered here, once.
      auto answer = std::make_shared<ReplyFn>(std::move(done));
      auto job = [this, entry, payload = std::move(payload), answer] {
        (*answer)(run_body(*entry, payload, states_, emitter()));
      };
      Submitted submitted = entry->dispatch == commands::DispatchClass::Task
                                ? runtime_->spawn_task(std::move(job))
                                : runtime_->spawn_blocking(std::move(job));
      if (submitted == Submitted::Refused) (*answer)(Reply{false, std::string(kSpawnFailed)});
      break;
    }
  }
  return true;
}

void Application::quit_now(int code) {
  runtime_->cancel();
  set_event_sink({});
  // The running commands and background threads still use the states, the platform and the
  // database; the process ends under them instead of destroying what they use.
  std::fflush(nullptr);
  std::_Exit(code);
}

void Application::set_event_sink(EventSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::make_shared<EventSink>(std::move(sink));
}

void Application::emit(std::string_view event, std::string_view payload_json) {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  if (sink && *sink) (*sink)(event, payload_json);
}

commands::EmitFn Application::emitter() {
  return [this](std::string_view event, std::string_view payload) { emit(event, payload); };
}

}  // namespace quib::app
