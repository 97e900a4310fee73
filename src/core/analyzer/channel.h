// A bounded channel from many sending threads to one receiving thread: a full channel blocks
// its senders, the receiver's end closing makes every send fail, and the last sender's end
// closing ends the receiving once what was sent has been taken.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quib::analyzer {

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t bound) : capacity(bound == 0 ? 1 : bound) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_gone = false;
  // Who is waiting, so that a wake-up is only asked for when someone needs it.
  bool receiver_waiting = false;
  std::size_t senders_waiting = 0;
};
}  // namespace detail

// A sending end. Copies are further sending ends; the channel closes for the receiver when the
// last one is destroyed.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() { drop(); }

  // Waits while the channel is full. False when the receiver has gone (the value is lost).
  bool send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    auto room = [&] { return state_->receiver_gone || state_->items.size() < state_->capacity; };
    if (!room()) {
      ++state_->senders_waiting;
      state_->writable.wait(lock, room);
      --state_->senders_waiting;
    }
    if (state_->receiver_gone) return false;
    state_->items.push_back(std::move(value));
    const bool wake = state_->receiver_waiting;
    lock.unlock();
    if (wake) state_->readable.notify_one();
    return true;
  }

  // Sends every value of `values` in order (cleared at the end), taking the channel's lock once
  // for as many as there is room for; waits while the channel is full. False when the receiver
  // has gone (the values not yet sent are lost).
  bool send_all(std::vector<T>& values) {
    if (!state_) return false;
    std::size_t sent = 0;
    bool delivered = true;
    while (sent < values.size()) {
      std::unique_lock lock(state_->mutex);
      auto room = [&] { return state_->receiver_gone || state_->items.size() < state_->capacity; };
      if (!room()) {
        ++state_->senders_waiting;
        state_->writable.wait(lock, room);
        --state_->senders_waiting;
      }
      if (state_->receiver_gone) {
        delivered = false;
        break;
      }
      const std::size_t fit =
          std::min(values.size() - sent, state_->capacity - state_->items.size());
      for (std::size_t i = 0; i < fit; ++i) state_->items.push_back(std::move(values[sent + i]));
      sent += fit;
      const bool wake = state_->receiver_waiting;
      lock.unlock();
      if (wake) state_->readable.notify_one();
    }
    values.clear();
    return delivered;
  }

  // Ends this sending end now.
  void drop() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end. Destroying it makes every send fail and discards what was not taken.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Moves up to `most` waiting values into `out` (cleared first), in the order they were sent,
  // waiting until there is one. False once every sending end has gone and nothing is left.
  bool receive_some(std::vector<T>& out, std::size_t most) {
    out.clear();
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return !state_->items.empty() || state_->senders == 0; };
    if (!ready()) {
      state_->receiver_waiting = true;
      state_->readable.wait(lock, ready);
      state_->receiver_waiting = false;
    }
    if (state_->items.empty()) return false;
    const std::size_t taken = std::min(most == 0 ? 1 : most, state_->items.size());
    for (std::size_t i = 0; i < taken; ++i) {
      out.push_back(std::move(state_->items.front()));
      state_->items.pop_front();
    }
    // Waiting senders are woken once the channel has drained to half its bound, not after every
    // take: each wake-up of them all makes them queue on the lock in front of the receiver.
    const bool wake = state_->senders_waiting > 0 && state_->items.size() <= state_->capacity / 2;
    lock.unlock();
    if (wake) state_->writable.notify_all();
    return true;
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->items.clear();
    }
    state_->writable.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` values.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quib::analyzer
