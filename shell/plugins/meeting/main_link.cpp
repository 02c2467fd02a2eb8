/*
 * Carries work from GStreamer's threads to the main context. A task holds its own share of the
 * link's flag and reads it only when it runs, so cutting the link also drops tasks already queued.
 */
#include "main_link.h"

#include "host/main_thread.h"

#include <gst/gst.h>

namespace quorvel {

void MainLink::post(std::function<void()> task) const {
    run_on_main([linked = m_linked, task = std::move(task)] {
        if (*linked)
            task();
    });
}

GstPromise* promise_on_main(const MainLink& link, std::function<void(const GstStructure*)> then) {
    struct Job {
        MainLink link;
        std::function<void(const GstStructure*)> then;
    };
    return gst_promise_new_with_change_func(
        [](GstPromise* done, gpointer data) {
            auto* job = static_cast<Job*>(data);
            // The reply belongs to the promise and goes with the unref below, so the task gets a
            // copy. That unref gives up the reference made at creation; whoever receives the
            // promise must not drop it again.
            const GstStructure* reply =
                gst_promise_wait(done) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(done) : nullptr;
            // Freed with the task, whether it runs or the link was cut first.
            std::shared_ptr<GstStructure> copy(reply ? gst_structure_copy(reply) : nullptr,
                                               [](GstStructure* s) {
                                                   if (s)
                                                       gst_structure_free(s);
                                               });
            job->link.post([then = job->then, copy] { then(copy.get()); });
            gst_promise_unref(done);
        },
        new Job{link, std::move(then)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

} // namespace quorvel
