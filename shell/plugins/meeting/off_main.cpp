/*
 * Runs blocking work on a GLib worker thread with its follow-up back on the calling context, and
 * strings asynchronous steps together. `run_in_worker` keeps both closures in one Job that the
 * GTask owns and frees. `StepQueue` starts a step at once when idle; later ones wait until the
 * running step calls its `next`.
 */
#include "off_main.h"

#include "cpp/glib_ref.h"

#include <exception>
#include <gio/gio.h>

namespace quorvel {

namespace detail {

void run_in_worker(std::function<void()> work, std::function<void()> then) {
    struct Job {
        std::function<void()> work;
        std::function<void()> then;
    };
    // The callback runs in the context that was the thread's default when the task
    // was made: the main context, since this is called there.
    auto task = GRef<GTask>::adopt(g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
            try {
                job->then();
            } catch (const std::exception& e) {
                g_warning("meeting: a main-context step failed: %s", e.what());
            }
        },
        nullptr));
    g_task_set_task_data(task.get(), new Job{std::move(work), std::move(then)},
                         [](gpointer data) { delete static_cast<Job*>(data); });
    g_task_run_in_thread(task.get(), [](GTask* running, gpointer, gpointer data, GCancellable*) {
        try {
            static_cast<Job*>(data)->work();
        } catch (const std::exception& e) {
            g_warning("meeting: a worker step failed: %s", e.what());
        }
        // Returning is what schedules the callback above, so it also happens after a throw;
        // `run_off_main` then finds its slot empty and skips the follow-up.
        g_task_return_boolean(running, TRUE);
    });
}

} // namespace detail

void StepQueue::push(Step step) {
    m_state->steps.push_back(std::move(step));
    if (!m_state->running)
        run_next(m_state);
}

void StepQueue::run_next(std::shared_ptr<State> state) {
    if (state->steps.empty()) {
        state->running = false;
        return;
    }
    state->running = true;
    Step step = std::move(state->steps.front());
    state->steps.pop_front();
    // `next` holds the state weakly, so a step that finishes after `clear` has let the old state
    // go finds nothing to advance.
    std::weak_ptr<State> weak = state;
    step([weak] {
        if (auto alive = weak.lock())
            run_next(alive);
    });
}

} // namespace quorvel
