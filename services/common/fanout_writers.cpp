/*
 * Splits one counted loop of calls between a fixed set of waiting threads and the caller. `run`
 * publishes the job under the mutex and raises the generation; threads that see a new generation
 * claim chunks from a shared atomic counter. The caller claims chunks too, then waits for the busy
 * count to reach zero.
 */
#include "common/fanout_writers.h"

#include <algorithm>

namespace quorvel {

namespace {

// Writes taken at a time: few enough that the threads finish together, enough that
// the shared counter is not touched per socket.
constexpr std::size_t kChunk = 32;

} // namespace

FanoutWriters::FanoutWriters(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { loop(); });
}

FanoutWriters::~FanoutWriters() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_start.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void FanoutWriters::work() {
    while (true) {
        std::size_t begin = m_next.fetch_add(kChunk, std::memory_order_relaxed);
        if (begin >= m_count)
            return;
        // With a count of 70 the claims start at 0, 32 and 64, and the last one is cut to end at
        // 70.
        std::size_t end = std::min(begin + kChunk, m_count);
        for (std::size_t i = begin; i < end; ++i)
            (*m_write)(i);
    }
}

void FanoutWriters::loop() {
    std::uint64_t seen = 0;
    std::unique_lock lock(m_mutex);
    while (true) {
        m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
        if (m_stop)
            return;
        seen = m_generation;
        lock.unlock();
        work();
        lock.lock();
        if (--m_busy == 0)
            m_done.notify_one();
    }
}

void FanoutWriters::run(std::size_t count, const std::function<void(std::size_t)>& write) {
    if (count <= kChunk || m_threads.empty()) {
        for (std::size_t i = 0; i < count; ++i)
            write(i);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_write = &write;
        m_count = count;
        m_next.store(0, std::memory_order_relaxed);
        // Every thread is counted, even one that finds no chunk left, so `run` cannot return while
        // a thread may still read `m_write`.
        m_busy = static_cast<unsigned>(m_threads.size());
        ++m_generation;
    }
    m_start.notify_all();
    work();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_busy == 0; });
    m_write = nullptr;
}

} // namespace quorvel
