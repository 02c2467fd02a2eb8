#pragma once

#include <atomic>
#include <cstdint>
#include <glib.h>

namespace quorvel {

// Wall-clock time in milliseconds since the epoch. Tests use ManualClock so that
// time-outs (presence, socket authentication, codes) run without waiting.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() const = 0;
    std::int64_t now_s() const { return now_ms() / 1000; }
};

class SystemClock final : public Clock {
  public:
    std::int64_t now_ms() const override { return g_get_real_time() / 1000; }
};

class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::int64_t start_ms) : m_now(start_ms) {}
    std::int64_t now_ms() const override { return m_now.load(); }
    void advance_ms(std::int64_t ms) { m_now += ms; }
    void set_ms(std::int64_t ms) { m_now = ms; }

  private:
    std::atomic<std::int64_t> m_now;
};

} // namespace quorvel
