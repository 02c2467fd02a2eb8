#pragma once

// Work that may block (probing devices, opening them) leaves the main context, and
// what it found comes back to it.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel {

namespace detail {
void run_in_worker(std::function<void()> work, std::function<void()> then);
} // namespace detail

// Runs `work` on one of GLib's worker threads (a GTask) and then `then` with its
// result on the main context. Called on the main context; `work` never touches GTK,
// WebKit or anything else of the main context's.
template <typename T>
void run_off_main(std::function<T()> work, std::function<void(T)> then) {
    auto slot = std::make_shared<std::optional<T>>();
    detail::run_in_worker([slot, work = std::move(work)] { slot->emplace(work()); },
                          [slot, then = std::move(then)] {
                              if (*slot)
                                  then(std::move(**slot));
                          });
}

// Asynchronous steps on the main context, one after another in the order they were
// pushed: a step gets `next` to call when it is done, and the following step starts
// then. Steps that wait on a worker therefore still take effect in order.
class StepQueue {
  public:
    using Step = std::function<void(std::function<void()> next)>;

    void push(Step step);
    // Drops the steps that have not started; the running one's `next` does nothing.
    void clear() { m_state = std::make_shared<State>(); }

  private:
    struct State {
        std::deque<Step> steps;
        bool running = false;
    };
    static void run_next(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quorvel
