#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

// A few threads that share out the writes of one frame to many sockets: on loopback
// most of a fan-out's cost is the kernel's work per socket, which then runs on
// several cores. `run` returns once every write ran, so the caller's loop never sees
// a socket being written by another thread.
class FanoutWriters {
  public:
    explicit FanoutWriters(unsigned threads);
    ~FanoutWriters();
    FanoutWriters(const FanoutWriters&) = delete;
    FanoutWriters& operator=(const FanoutWriters&) = delete;

    // Calls `write(i)` once for every i below `count`, on the threads and the caller.
    void run(std::size_t count, const std::function<void(std::size_t)>& write);

  private:
    void loop();
    void work();

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_done;
    std::uint64_t m_generation = 0;
    unsigned m_busy = 0;
    bool m_stop = false;
    const std::function<void(std::size_t)>* m_write = nullptr;
    std::size_t m_count = 0;
    std::atomic<std::size_t> m_next{0};
};

} // namespace quorvel
