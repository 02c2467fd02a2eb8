#pragma once

#include "chat/presence.h"
#include "chat/rooms.h"
#include "chat/routes.h"
#include "chat/socket.h"
#include "common/channel_store.h"
#include "common/context.h"
#include "common/listener.h"

#include <memory>

namespace quorvel {

// The whole program: one database, the shared services, and the three listeners
// (core, chat with its realtime socket, CDN). Everything runs on the main context
// of the thread that calls `start`.
class App {
  public:
    static ApiResult<std::unique_ptr<App>> create(Config config, const Clock& clock);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Status start();
    // Periodic work: socket time-outs, presence expiry, call rings, old revocations.
    void tick();
    // Closes every socket and listener; the database stays consistent.
    void shutdown();

    std::uint16_t core_port() const { return m_core->port(); }
    std::uint16_t chat_port() const { return m_chat->port(); }
    std::uint16_t cdn_port() const { return m_cdn->port(); }
    bool seeded_demo() const { return m_seeded_demo; }

    ServiceContext& context() { return *m_ctx; }
    const Router& core_router() const { return m_core_router; }
    const Router& chat_router() const { return m_chat_router; }
    std::size_t open_http_connections() const {
        return m_core->open_connections() + m_chat->open_connections() + m_cdn->open_connections();
    }
    ChatContext& chat() { return *m_chat_ctx; }
    Rooms& rooms() { return *m_rooms; }

  private:
    App(Config config, const Clock& clock);
    Status open();

    Config m_config;
    const Clock& m_clock;
    std::unique_ptr<Db> m_db;
    std::unique_ptr<Directory> m_directory;
    std::unique_ptr<TokenService> m_tokens;
    std::unique_ptr<Authenticator> m_auth;
    std::unique_ptr<PasswordHasher> m_passwords;
    std::unique_ptr<Outbox> m_outbox;
    std::unique_ptr<Hub> m_hub;
    std::unique_ptr<Throttle> m_throttle;
    std::unique_ptr<ServiceContext> m_ctx;
    std::unique_ptr<ChannelStore> m_channels;
    std::unique_ptr<Presence> m_presence;
    std::unique_ptr<MessageStore> m_messages;
    std::unique_ptr<ActivityFeed> m_activity;
    std::unique_ptr<FileContext> m_files;
    std::unique_ptr<ChatContext> m_chat_ctx;
    std::unique_ptr<ChatSocket> m_socket;
    std::unique_ptr<Rooms> m_rooms;
    OriginPolicy m_origins;
    Router m_core_router;
    Router m_chat_router;
    Router m_cdn_router;
    std::unique_ptr<Listener> m_core;
    std::unique_ptr<Listener> m_chat;
    std::unique_ptr<Listener> m_cdn;
    // Last, so that it goes first: queued completions must not outlive what they use.
    std::unique_ptr<Workers> m_workers;
    guint m_timer = 0;
    unsigned m_ticks = 0;
    bool m_seeded_demo = false;
};

} // namespace quorvel
