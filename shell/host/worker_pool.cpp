/*
 * Runs submitted functions on a fixed set of threads. submit queues a task under m_lock and wakes
 * one thread; the loop in run takes the oldest task and calls it with the lock released.
 */
#include "worker_pool.h"

#include <exception>
#include <glib.h>

namespace quorvel {

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard guard(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return m_stopping || !m_tasks.empty(); });
            // Stopping alone does not end a thread: queued tasks are finished first, and the
            // destructor waits for them.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            g_warning("worker task failed: %s", e.what());
        }
    }
}

} // namespace quorvel
