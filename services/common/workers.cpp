#include "common/workers.h"

#include <cstdio>

namespace quorvel {

struct Workers::Job {
    std::function<void()> work;
    std::function<void(std::exception_ptr)> done;
    std::exception_ptr error;
    // Not referenced: the context outlives the pool, whose destructor waits for
    // every job to be handed over, and a reference would keep a finished context alive.
    GMainContext* context = nullptr;
    std::shared_ptr<Workers*> owner;
};

Workers::Workers(unsigned threads) : m_self(std::make_shared<Workers*>(this)) {
    m_pool = g_thread_pool_new(&Workers::work_on_thread, nullptr, static_cast<gint>(threads ? threads : 1),
                               FALSE, nullptr);
}

Workers::~Workers() {
    *m_self = nullptr;
    // Queued work still runs (it only computes); nothing waits for its answer.
    if (m_pool)
        g_thread_pool_free(m_pool, FALSE, TRUE);
}

void Workers::submit(std::function<void()> work, std::function<void(std::exception_ptr)> done) {
    auto* job = new Job{std::move(work), std::move(done), nullptr, nullptr, m_self};
    job->context = g_main_context_get_thread_default();
    if (!job->context)
        job->context = g_main_context_default();
    ++m_pending;
    g_thread_pool_push(m_pool, job, nullptr);
}

void Workers::work_on_thread(gpointer data, gpointer) {
    auto* job = static_cast<Job*>(data);
    try {
        job->work();
    } catch (...) {
        job->error = std::current_exception();
    }
    // Always through a source: invoking directly could run the completion on this
    // thread whenever the main context happens to be free.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &Workers::complete_on_main, job, &Workers::drop);
    g_source_attach(source, job->context);
    g_source_unref(source);
}

gboolean Workers::complete_on_main(gpointer data) {
    auto* job = static_cast<Job*>(data);
    Workers* owner = *job->owner;
    if (!owner)
        return G_SOURCE_REMOVE;
    --owner->m_pending;
    try {
        job->done(job->error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-services: completing background work failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quorvel-services: completing background work failed\n");
    }
    return G_SOURCE_REMOVE;
}

void Workers::drop(gpointer data) {
    delete static_cast<Job*>(data);
}

Response answer_guarded(const std::function<Response()>& finish) {
    try {
        return finish();
    } catch (const HttpError& e) {
        return Response::error(e.error());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-services: request failed after background work: %s\n", e.what());
        return Response::error({500, "Internal server error"});
    }
}

Response busy_response() {
    Response r = Response::error({503, "The service is busy. Try again in a moment."});
    r.headers.emplace_back("Retry-After", "1");
    return r;
}

} // namespace quorvel
