#pragma once

#include "chat/presence.h"
#include "common/channel_store.h"
#include "common/context.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

// The client side of the realtime protocol as the chat service sees it: "auth",
// "join", "mark-read", "presence-heartbeat" and "mutation" frames.
class ChatSocket {
  public:
    static constexpr std::int64_t kAuthTimeoutMs = 10'000;

    // Presence changes and read positions caused by socket frames go out to
    // others at most this often, so a flood from one socket costs them nothing.
    static constexpr guint kCoalesceMs = 250;

    ChatSocket(ServiceContext& ctx, ChannelStore& channels, Presence& presence)
        : m_ctx(ctx), m_channels(channels), m_presence(presence) {}
    ~ChatSocket();
    ChatSocket(const ChatSocket&) = delete;
    ChatSocket& operator=(const ChatSocket&) = delete;

    void on_text(Hub::Conn& conn, std::string_view text);
    void on_closed(const Hub::Conn& conn);
    // Sends what was coalesced: presence batches and the users' unread updates.
    void flush();

  private:
    void on_auth(Hub::Conn& conn, const nlohmann::json& frame);
    void on_join(Hub::Conn& conn, const nlohmann::json& frame);
    void on_mark_read(Hub::Conn& conn, const nlohmann::json& frame);
    // The channel when it belongs to the socket's workspace and the user sees it.
    std::optional<ChannelRow> visible_channel(const Hub::Conn& conn, const std::string& channel_id);
    void send_error(Hub::Conn& conn, const std::string& message, const nlohmann::json& extra = nullptr);
    void schedule_flush();

    // (user, channel) -> the socket whose "mark-read" moved it (it has its ack).
    std::map<std::pair<std::string, std::string>, Hub::ConnId> m_read_updates;
    GSource* m_flush_timer = nullptr;

    ServiceContext& m_ctx;
    ChannelStore& m_channels;
    Presence& m_presence;
};

} // namespace quorvel
