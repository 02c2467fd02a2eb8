#pragma once

#include "json.h"
#include "page.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quorvel {

// Named events between the shell and the page: the page listens with a
// callback id, the shell (or the page) emits. Main thread only, except `emit`.
class EventHub {
  public:
    explicit EventHub(std::weak_ptr<PageSink> sink) : m_sink(std::move(sink)) {}

    std::uint64_t listen(const std::string& event, std::uint64_t callback_id);
    void unlisten(const std::string& event, std::uint64_t event_id);
    bool has_listeners(const std::string& event) const;
    void clear() {
        m_listeners.clear();
        m_count = 0;
    }
    // Safe from any thread; the delivery happens on the main thread.
    void emit(const std::string& event, Json payload);

  private:
    struct Listener {
        std::string event;
        std::uint64_t callback_id;
    };
    void deliver(const std::string& event, const Json& payload);
    std::weak_ptr<PageSink> m_sink;
    std::map<std::uint64_t, Listener> m_listeners;
    std::uint64_t m_next_id = 1;
    // Read from any thread so that emitting with nobody listening costs nothing.
    std::atomic<std::size_t> m_count{0};
};

} // namespace quorvel
