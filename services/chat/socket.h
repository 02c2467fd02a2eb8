#pragma once

#include "chat/channel_store.h"
#include "chat/presence.h"
#include "common/context.h"

#include <string_view>

namespace quorvel {

// The client side of the realtime protocol as the chat service sees it: "auth",
// "join", "mark-read", "presence-heartbeat" and "mutation" frames.
class ChatSocket {
  public:
    static constexpr std::int64_t kAuthTimeoutMs = 10'000;

    ChatSocket(ServiceContext& ctx, ChannelStore& channels, Presence& presence)
        : m_ctx(ctx), m_channels(channels), m_presence(presence) {}

    void on_text(Hub::Conn& conn, std::string_view text);
    void on_closed(const Hub::Conn& conn);

  private:
    void on_auth(Hub::Conn& conn, const nlohmann::json& frame);
    void on_join(Hub::Conn& conn, const nlohmann::json& frame);
    void on_mark_read(Hub::Conn& conn, const nlohmann::json& frame);
    // The channel when it belongs to the socket's workspace and the user sees it.
    std::optional<ChannelRow> visible_channel(const Hub::Conn& conn, const std::string& channel_id);
    void send_error(Hub::Conn& conn, const std::string& message, const nlohmann::json& extra = nullptr);

    ServiceContext& m_ctx;
    ChannelStore& m_channels;
    Presence& m_presence;
};

} // namespace quorvel
