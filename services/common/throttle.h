#pragma once

#include "common/clock.h"
#include "common/http.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// How many attempts one key (an account, a client address) may make in a window.
struct Limit {
    const char* name; // keeps the counters of different limits apart
    int max;
    std::int64_t window_ms;
};

// Attempt counters for guessable secrets and other unauthenticated operations,
// in memory: a restart forgets them, which an outsider cannot cause. Each key keeps
// the times of its attempts inside the window (at most `max` of them).
class Throttle {
  public:
    explicit Throttle(const Clock& clock) : m_clock(clock) {}

    // Seconds until `key` may try again under `limit`; 0 when it may now.
    std::int64_t wait_s(const Limit& limit, const std::string& key);
    // Counts an attempt. Attempts are counted when they start, so that parallel
    // requests cannot slip past the limit before the first one has failed.
    void add(const Limit& limit, const std::string& key);
    // Takes back the newest attempt: it succeeded, and successes do not count.
    void take_back(const Limit& limit, const std::string& key);
    // Forgets windows that have ended (periodic).
    void purge();
    std::size_t size() const { return m_attempts.size(); }

  private:
    struct Attempts {
        std::int64_t window_ms = 0;
        std::deque<std::int64_t> at_ms;
    };
    Attempts& slot(const Limit& limit, const std::string& key);
    void expire(Attempts& attempts) const;

    const Clock& m_clock;
    std::map<std::string, Attempts> m_attempts;
};

// One attempt counted under several limits at once (say, per account and per
// client address). Copyable, so that a continuation can settle it later.
class Attempt {
  public:
    Attempt(Throttle& throttle, std::vector<std::pair<Limit, std::string>> keys)
        : m_throttle(&throttle), m_keys(std::move(keys)) {}
    // Seconds to wait when any of the limits is reached (nothing is counted then);
    // otherwise counts the attempt under every limit and answers 0.
    std::int64_t begin();
    // The attempt succeeded: it no longer counts.
    void succeeded();

  private:
    Throttle* m_throttle;
    std::vector<std::pair<Limit, std::string>> m_keys;
};

// "in 12 minutes", "in 40 seconds": when the next attempt is possible.
std::string retry_in_text(std::int64_t seconds);
// 429 with `{"error": message}` and a Retry-After header.
Response too_many_attempts(const std::string& message, std::int64_t retry_after_s);

} // namespace quorvel
