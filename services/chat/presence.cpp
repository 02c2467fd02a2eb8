/*
 * Keeps the live presence of users in memory and tells their workspaces about changes in batches.
 * Heartbeats, closed sockets and the sweep all go through `change`, which notes the new state as
 * pending; `flush` compares the pending states with what was last announced and sends the
 * difference. A user without an entry in `m_active` counts as offline, so that state is never
 * stored there. Expiry and delivery happen only when `sweep` and `flush` are called, so both have
 * to run repeatedly.
 */
#include "chat/presence.h"

#include "chat/routes.h"
#include "common/ids.h"
#include "common/json_util.h"

#include <nlohmann/json.hpp>
#include <set>

namespace quorvel {

// A later change overwrites the pending one, so a batch carries one state per user. Going offline
// also drops the last-seen write time, so the next heartbeat writes it at once.
void Presence::change(const std::string& user_id, const std::string& state) {
    if (state_of(user_id) == state)
        return;
    if (state == "offline")
        m_active.erase(user_id);
    m_pending[user_id] = state;
}

void Presence::heartbeat(const std::string& user_id, const std::string& state) {
    // Anything but "away" counts as online, even "offline".
    std::string normal = state == "away" ? "away" : "online";
    // Must run before the entry is updated: `change` compares with the stored state and would
    // otherwise see no difference.
    change(user_id, normal);
    std::int64_t now = m_clock.now_ms();
    Entry& entry = m_active[user_id];
    entry.state = normal;
    entry.last_heartbeat_ms = now;
    if (entry.last_seen_written_ms == 0 || now - entry.last_seen_written_ms >= kLastSeenEveryMs) {
        entry.last_seen_written_ms = now;
        m_directory.touch_last_seen(user_id);
    }
}

void Presence::socket_closed(const std::string& user_id) {
    if (!user_id.empty() && !m_hub.user_online(user_id))
        change(user_id, "offline");
}

void Presence::sweep() {
    std::int64_t now = m_clock.now_ms();
    // Collected first because `change` erases from the map being walked.
    std::vector<std::string> silent;
    for (const auto& [user, entry] : m_active)
        if (now - entry.last_heartbeat_ms >= kOfflineAfterMs)
            silent.push_back(user);
    for (const auto& user : silent)
        change(user, "offline");
}

std::string Presence::state_of(const std::string& user_id) const {
    auto it = m_active.find(user_id);
    return it == m_active.end() ? "offline" : it->second.state;
}

void Presence::flush() {
    if (m_pending.empty())
        return;
    std::map<std::string, nlohmann::json> by_org;
    for (const auto& [user, state] : m_pending) {
        // Changes that went back to what others last saw are not news.
        auto announced = m_announced.find(user);
        if ((announced == m_announced.end() ? std::string("offline") : announced->second) == state)
            continue;
        if (state == "offline")
            m_announced.erase(user);
        else
            m_announced[user] = state;
        for (const auto& m : m_directory.memberships_of(user))
            by_org[m.org_id].push_back({{"userId", user}, {"presence", state}});
    }
    m_pending.clear();
    for (const auto& [org, users] : by_org)
        m_hub.to_org(org, {{"type", "presence-batch"}, {"users", users}});
}

} // namespace quorvel

namespace quorvel {

void add_presence_routes(Router& router, ChatContext& chat) {
    router.add(Method::Post, "/presence/query", [&chat](Request& req) {
        Session session = chat.base.auth.require(req);
        OrgScope scope = chat.base.auth.require_org(session);
        auto ids = optional_string_list(req.json_body(), "userIds").value_or(std::vector<std::string>{});
        nlohmann::json users = nlohmann::json::array();
        std::set<std::string> seen;
        for (const auto& raw : ids) {
            std::string id = trim(raw);
            // The cap counts distinct valid ids, colleagues or not, since an id enters `seen`
            // before its role is looked up.
            if (seen.size() >= 250 || !is_valid_id(id) || !seen.insert(id).second)
                continue;
            // Only colleagues of this workspace; others are left out.
            if (chat.base.directory.role_of(id, scope.org_id))
                users.push_back({{"userId", id}, {"presence", chat.presence.state_of(id)}});
        }
        return Response::ok({{"users", users}});
    });
}

} // namespace quorvel
