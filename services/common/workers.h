#pragma once

#include "common/http.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <glib.h>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel {

// A few threads for work the main loop must never wait for (password hashing).
// A job's work runs on a worker; its completion runs on the main context that was
// the thread default when the job was queued. Work must not touch the database,
// the hub or anything else owned by the main context: it gets copies.
class Workers {
  public:
    explicit Workers(unsigned threads);
    // Waits for the jobs already queued; completions that have not run are dropped.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // `done` is called with `result`, which gives what `work` answered or throws
    // what it threw, so that the failure surfaces on the main context.
    template <typename T>
    void run(std::function<T()> work, std::function<void(const std::function<T()>& result)> done) {
        auto value = std::make_shared<std::optional<T>>();
        submit([work = std::move(work), value] { value->emplace(work()); },
               [done = std::move(done), value](std::exception_ptr error) {
                   done([&]() -> T {
                       if (error)
                           std::rethrow_exception(error);
                       return std::move(**value);
                   });
               });
    }

    // Jobs queued or running whose completion has not run yet (main context only).
    std::size_t pending() const { return m_pending; }

  private:
    struct Job;
    void submit(std::function<void()> work, std::function<void(std::exception_ptr)> done);
    static void work_on_thread(gpointer job, gpointer);
    static gboolean complete_on_main(gpointer job);
    static void drop(gpointer job);

    GThreadPool* m_pool = nullptr;
    // Shared with queued completions, so that none runs after the owner is gone.
    std::shared_ptr<Workers*> m_self;
    std::size_t m_pending = 0;
};

// With this many jobs waiting, requests that need a worker answer 503.
inline constexpr std::size_t kMaxQueuedJobs = 64;

// Runs a handler's continuation, turning failures into error answers as the router does.
Response answer_guarded(const std::function<Response()>& finish);
// 503 with Retry-After: every worker is busy.
Response busy_response();

// A handler's answer that comes after `work` ran on a worker: `finish` gets the
// result on the main context and builds the answer; `fail(...)` there answers as
// in any handler. Neither may refer to the Request, which is gone by then.
template <typename T>
Response answer_after(Workers& workers, std::function<T()> work, std::function<Response(T)> finish) {
    if (workers.pending() >= kMaxQueuedJobs)
        return busy_response();
    return Response::later(
        [&workers, work = std::move(work), finish = std::move(finish)](Response::Deliver deliver) mutable {
            workers.run<T>(std::move(work), [finish = std::move(finish),
                                             deliver = std::move(deliver)](const std::function<T()>& result) {
                deliver(answer_guarded([&] { return finish(result()); }));
            });
        });
}

} // namespace quorvel
