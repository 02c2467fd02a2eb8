#pragma once

#include "common/clock.h"
#include "common/directory.h"
#include "common/hub.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvel {

// A user is "online" or "away" as their last heartbeat said, and "offline" once
// no heartbeat came for `offline_after_ms` or their last socket closed. Changes
// are collected and sent by `flush` as one "presence-batch" per workspace.
class Presence {
  public:
    static constexpr std::int64_t kOfflineAfterMs = 70'000;

    Presence(Hub& hub, Directory& directory, const Clock& clock)
        : m_hub(hub), m_directory(directory), m_clock(clock) {}

    void heartbeat(const std::string& user_id, const std::string& state);
    void socket_closed(const std::string& user_id);
    void sweep();
    void flush();
    std::string state_of(const std::string& user_id) const;

  private:
    struct Entry {
        std::string state;
        std::int64_t last_heartbeat_ms = 0;
        std::int64_t last_seen_written_ms = 0;
    };
    // How often a stream of heartbeats writes the user's last-seen time.
    static constexpr std::int64_t kLastSeenEveryMs = 10'000;
    void change(const std::string& user_id, const std::string& state);

    Hub& m_hub;
    Directory& m_directory;
    const Clock& m_clock;
    std::map<std::string, Entry> m_active;
    std::map<std::string, std::string> m_pending;
    // The state last sent for each user ("offline" when absent).
    std::map<std::string, std::string> m_announced;
};

} // namespace quorvel
