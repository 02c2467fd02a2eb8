/*
 * Counts attempts per limit and key in a sliding window, holding the time of each one in a queue,
 * oldest first. An Attempt asks for the wait under each of its limits before it counts under them,
 * so a refused try adds nothing, and a later success takes its counts back. Ended times are
 * dropped whenever a key is checked or counted, while purge sweeps up the keys that are not asked
 * about again.
 */
#include "common/throttle.h"

#include <algorithm>

namespace quorvel {

namespace {

std::string slot_key(const Limit& limit, const std::string& key) {
    // The newline keeps name and key apart: "a" with "bc" and "ab" with "c" would otherwise share
    // one counter.
    return std::string(limit.name) + '\n' + key;
}

} // namespace

void Throttle::expire(Attempts& attempts) const {
    std::int64_t now = m_clock.now_ms();
    // The front is the oldest time, so the loop can stop at the first one still inside. An attempt
    // exactly window_ms old no longer counts.
    while (!attempts.at_ms.empty() && attempts.at_ms.front() + attempts.window_ms <= now)
        attempts.at_ms.pop_front();
}

Throttle::Attempts& Throttle::slot(const Limit& limit, const std::string& key) {
    Attempts& attempts = m_attempts[slot_key(limit, key)];
    attempts.window_ms = limit.window_ms;
    expire(attempts);
    return attempts;
}

std::int64_t Throttle::wait_s(const Limit& limit, const std::string& key) {
    auto it = m_attempts.find(slot_key(limit, key));
    if (it == m_attempts.end())
        return 0;
    expire(it->second);
    const auto& at = it->second.at_ms;
    if (static_cast<int>(at.size()) < limit.max)
        return 0;
    // The attempt that leaves the window first makes room for the next one.
    std::int64_t free_at = at[at.size() - static_cast<std::size_t>(limit.max)] + limit.window_ms;
    // Rounds up to whole seconds, so that a client that waits as told is not early: 1 ms left
    // gives 1, 1001 ms gives 2.
    return std::max<std::int64_t>(1, (free_at - m_clock.now_ms() + 999) / 1000);
}

void Throttle::add(const Limit& limit, const std::string& key) {
    Attempts& attempts = slot(limit, key);
    attempts.at_ms.push_back(m_clock.now_ms());
    while (static_cast<int>(attempts.at_ms.size()) > limit.max)
        attempts.at_ms.pop_front();
}

void Throttle::take_back(const Limit& limit, const std::string& key) {
    auto it = m_attempts.find(slot_key(limit, key));
    if (it == m_attempts.end())
        return;
    if (!it->second.at_ms.empty())
        it->second.at_ms.pop_back();
    // Erasing the emptied entry keeps successful keys from filling the map until the next purge.
    if (it->second.at_ms.empty())
        m_attempts.erase(it);
}

void Throttle::purge() {
    for (auto it = m_attempts.begin(); it != m_attempts.end();) {
        expire(it->second);
        it = it->second.at_ms.empty() ? m_attempts.erase(it) : std::next(it);
    }
}

std::int64_t Attempt::begin() {
    std::int64_t wait = 0;
    for (const auto& [limit, key] : m_keys)
        wait = std::max(wait, m_throttle->wait_s(limit, key));
    if (wait > 0)
        return wait;
    for (const auto& [limit, key] : m_keys)
        m_throttle->add(limit, key);
    return 0;
}

void Attempt::succeeded() {
    for (const auto& [limit, key] : m_keys)
        m_throttle->take_back(limit, key);
}

std::string retry_in_text(std::int64_t seconds) {
    if (seconds < 60)
        return "in " + std::to_string(std::max<std::int64_t>(1, seconds)) +
               (seconds <= 1 ? " second" : " seconds");
    // Rounds up as well: 60 seconds read as 1 minute, 61 as 2.
    std::int64_t minutes = (seconds + 59) / 60;
    return "in " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

Response too_many_attempts(const std::string& message, std::int64_t retry_after_s) {
    Response r = Response::error({429, message});
    r.headers.emplace_back("Retry-After", std::to_string(std::max<std::int64_t>(1, retry_after_s)));
    return r;
}

} // namespace quorvel
