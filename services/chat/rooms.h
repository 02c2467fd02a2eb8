#pragma once

#include "common/channel_store.h"
#include "common/context.h"
#include "common/hub.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace quorvel {

// Meeting rooms: one per active call, on their own socket (`/meeting/ws`). A
// participant enters with the meeting token that starting or joining the call
// handed out; the room relays the peers' connection set-up (offers, answers,
// candidates) and their mute and camera state. The media flows between the peers.
class Rooms {
  public:
    // The first frame ("join") must arrive within this time.
    static constexpr std::int64_t kJoinTimeoutMs = 10'000;

    static constexpr unsigned short kCloseMalformed = 4400;
    static constexpr unsigned short kCloseTokenRefused = 4401;
    static constexpr unsigned short kCloseNotJoined = 4403;
    static constexpr unsigned short kCloseCallEnded = 4410;
    static constexpr unsigned short kCloseRemoved = 4409;

    Rooms(ServiceContext& ctx, ChannelStore& channels);
    Rooms(const Rooms&) = delete;
    Rooms& operator=(const Rooms&) = delete;

    void add(SoupWebsocketConnection* socket);
    // The call ended: "room-ended" to everyone in its room, then each socket closes.
    void end_room(const std::string& call_id);
    // The user is no longer in the call: their sockets leave its room (close 4409).
    void remove_user(const std::string& call_id, const std::string& user_id);
    // Closes sockets that did not join in time.
    void sweep();
    void close_all(unsigned short code, const char* reason);

    std::size_t peers_in(const std::string& call_id) const;
    // Open room sockets, joined or not.
    std::size_t sockets() const { return m_hub.size(); }

  private:
    struct Media {
        bool audio = true;
        bool video = false;
    };
    struct Peer {
        std::string peer_id;
        std::string call_id;
        std::string user_id;
        std::string display_name;
        Media media;
    };

    void on_text(Hub::Conn& conn, std::string_view text);
    void on_closed(const Hub::Conn& conn);
    void on_join(Hub::Conn& conn, const nlohmann::json& frame);
    void on_signal(Hub::Conn& conn, const Peer& peer, const nlohmann::json& frame);
    void on_media(Hub::Conn& conn, Peer& peer, const nlohmann::json& frame);
    // Takes the peer out of its room and tells the others.
    void depart(Hub::ConnId id);
    void send_error(const Hub::Conn& conn, const char* code, const std::string& message);
    void refuse(Hub::Conn& conn, unsigned short close_code, const char* code, const std::string& message);
    // Every other peer of the room.
    void to_others(const std::string& call_id, Hub::ConnId except, const nlohmann::json& frame);
    static nlohmann::json peer_json(const Peer& peer);

    ServiceContext& m_ctx;
    ChannelStore& m_channels;
    Hub m_hub;
    std::map<Hub::ConnId, Peer> m_peers;                  // sockets that joined
    std::map<std::string, std::set<Hub::ConnId>> m_rooms; // call id -> its peers' sockets
};

} // namespace quorvel
