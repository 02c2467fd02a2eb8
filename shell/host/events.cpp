/*
 * Keeps the page's subscriptions and turns an emit into page callbacks. emit hops to the main
 * thread through run_on_main, where deliver picks the listeners by name and sends each one the
 * event name, its id and the payload. m_count mirrors the map's size so that emit need not touch
 * the map off the main thread, which is why listen and unlisten refresh it.
 */
#include "events.h"

#include "main_thread.h"

#include <algorithm>
#include <vector>

namespace quorvel {

std::uint64_t EventHub::listen(const std::string& event, std::uint64_t callback_id) {
    std::uint64_t id = m_next_id++;
    m_listeners.emplace(id, Listener{event, callback_id});
    m_count = m_listeners.size();
    return id;
}

void EventHub::unlisten(const std::string& event, std::uint64_t event_id) {
    auto it = m_listeners.find(event_id);
    if (it != m_listeners.end() && it->second.event == event)
        m_listeners.erase(it);
    m_count = m_listeners.size();
}

bool EventHub::has_listeners(const std::string& event) const {
    return std::any_of(m_listeners.begin(), m_listeners.end(),
                       [&](const auto& entry) { return entry.second.event == event; });
}

void EventHub::emit(const std::string& event, Json payload) {
    if (m_count == 0)
        return;
    run_on_main([this, event, payload = std::move(payload)] { deliver(event, payload); });
}

void EventHub::deliver(const std::string& event, const Json& payload) {
    auto sink = m_sink.lock();
    if (!sink)
        return;
    // Collected first, so that a callback that reaches listen or unlisten cannot invalidate the
    // iteration over the map.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> targets;
    for (const auto& [id, listener] : m_listeners) {
        if (listener.event == event)
            targets.emplace_back(id, listener.callback_id);
    }
    for (const auto& [id, callback] : targets)
        sink->deliver(callback, Json{{"event", event}, {"id", id}, {"payload", payload}});
}

} // namespace quorvel
