/*
 * Boxes a task on the heap so that it fits through GLib's untyped callback pointer; the destroy
 * notifier frees the box after the task has run.
 */
#include "main_thread.h"

#include <exception>
#include <glib.h>

namespace quorvel {

void run_on_main(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // A C++ exception must not unwind through GLib's C frames.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                g_warning("main-thread task failed: %s", e.what());
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace quorvel
