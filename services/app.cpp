/*
 * Builds the services program and drives its life cycle. `create` constructs an `App` and runs
 * `open`, which opens and migrates the database, wires stores, contexts and callbacks together,
 * fills the routers and then makes the three listeners. `start` binds their ports and, if
 * configured, sets a timer that calls `tick` once a second. `shutdown` undoes this and also runs
 * from the destructor, so it has to cope with an `App` whose `open` stopped halfway. Construction
 * order matters: later objects are built from earlier ones, and the callbacks capture `this`.
 */
#include "app.h"

#include "chat/board_store.h"
#include "common/ids.h"
#include "core/routes.h"
#include "files/files.h"
#include "seed/seed.h"

#include <algorithm>
#include <cstdio>
#include <glib/gstdio.h>

namespace quorvel {

App::App(Config config, const Clock& clock) : m_config(std::move(config)), m_clock(clock) {}

App::~App() {
    shutdown();
}

// The constructor is private, so `std::make_unique` cannot reach it. When `open` fails, the
// half-built `App` is destroyed on return and its destructor runs `shutdown` on whatever exists by
// then.
ApiResult<std::unique_ptr<App>> App::create(Config config, const Clock& clock) {
    std::unique_ptr<App> app(new App(std::move(config), clock));
    if (Status opened = app->open(); !opened)
        return opened.error();
    return app;
}

Status App::open() {
    // In-memory mode touches no directory. Otherwise the directory is created with mode 0700, for
    // its owner alone, before the database file inside it is opened.
    std::string db_path = ":memory:";
    if (!m_config.in_memory) {
        if (g_mkdir_with_parents(m_config.data_dir.c_str(), 0700) != 0)
            return ApiError{500, "cannot create the data directory " + m_config.data_dir};
        db_path = m_config.data_dir + "/services.db";
    }
    auto db = Db::open(db_path);
    if (!db)
        return db.error();
    m_db = std::move(*db);
    // `migrate` reports trouble by throwing `DbError`; it is turned into a returned error here so
    // that `create` has one way to fail.
    try {
        migrate(*m_db);
    } catch (const DbError& e) {
        return ApiError{500, std::string("database migration failed: ") + e.what()};
    }

    // Without files (tests) the key lives as long as the process.
    auto key = m_config.in_memory && !m_config.token_key
                   ? ApiResult<std::string>(random_token(32))
                   : load_signing_key(m_config.data_dir, m_config.token_key);
    if (!key)
        return key.error();
    m_directory = std::make_unique<Directory>(*m_db, m_clock);
    m_tokens = std::make_unique<TokenService>(*key, m_clock, m_config.token_lifetime_s);
    m_auth = std::make_unique<Authenticator>(*m_db, *m_directory, *m_tokens, m_clock);
    m_passwords = std::make_unique<PasswordHasher>(m_config.password_cost);
    m_outbox = std::make_unique<Outbox>(*m_db, m_clock);
    m_hub = std::make_unique<Hub>(m_clock);
    m_throttle = std::make_unique<Throttle>(m_clock);
    // Argon2 at interactive cost is memory-bound (64 MiB each): a few threads suffice.
    m_workers = std::make_unique<Workers>(std::clamp(g_get_num_processors(), 1u, 4u));
    m_ctx = std::make_unique<ServiceContext>(ServiceContext{m_config, *m_db, m_clock, *m_directory, *m_tokens,
                                                            *m_auth, *m_passwords, *m_outbox, *m_hub,
                                                            *m_workers, *m_throttle});
    m_channels = std::make_unique<ChannelStore>(*m_db, m_clock);
    m_presence = std::make_unique<Presence>(*m_hub, *m_directory, m_clock);
    m_messages = std::make_unique<MessageStore>(*m_db, m_clock, *m_directory);
    m_activity =
        std::make_unique<ActivityFeed>(*m_db, m_clock, *m_directory, *m_channels, *m_presence, *m_hub);
    m_files = std::make_unique<FileContext>(FileContext{*m_ctx, *m_channels});
    // Gives the file code a way to ask about cards. A `BoardStore` is made for each question, and
    // the lambda reads `m_ctx` when called, not now.
    m_files->card_exists = [this](const std::string& org_id, const std::string& card_id) {
        return BoardStore(m_ctx->db, m_ctx->clock).card(org_id, card_id).has_value();
    };
    // Runs while no listener exists yet, so no request of this process can be in the middle of an
    // upload.
    forget_unfinished_uploads(*m_files);
    m_chat_ctx = std::make_unique<ChatContext>(
        ChatContext{*m_ctx, *m_channels, *m_presence, *m_messages, *m_activity, *m_files});
    m_socket = std::make_unique<ChatSocket>(*m_ctx, *m_channels, *m_presence);
    m_hub->set_events({[this](Hub::Conn& conn, std::string_view text) { m_socket->on_text(conn, text); },
                       [this](const Hub::Conn& conn) { m_socket->on_closed(conn); }});
    m_rooms = std::make_unique<Rooms>(*m_ctx, *m_channels);
    // Set only now because the chat context is needed before `m_rooms` exists. Through these two
    // callbacks, chat code can end a room or remove one user without holding a `Rooms` itself.
    m_chat_ctx->call_finished = [this](const std::string& call_id) { m_rooms->end_room(call_id); };
    m_chat_ctx->participant_left = [this](const std::string& call_id, const std::string& user_id) {
        m_rooms->remove_user(call_id, user_id);
    };

    // Seeding needs the finished chat context. A failed seed makes `open` fail, and the flag is
    // set only after success.
    if (m_config.seed) {
        auto seeded = seed_demo(*m_chat_ctx);
        if (!seeded)
            return seeded.error();
        m_seeded_demo = true;
    }

    add_session_routes(m_core_router, *m_ctx);
    add_password_routes(m_core_router, *m_ctx);
    add_org_routes(m_core_router, *m_ctx);
    add_leave_routes(m_core_router, *m_ctx);
    add_invitation_routes(m_core_router, *m_ctx);
    add_user_routes(m_core_router, *m_ctx);
    add_billing_routes(m_core_router, *m_ctx);
    add_post_routes(m_core_router, *m_ctx);
    add_desktop_update_routes(m_core_router, *m_ctx);
    add_signup_routes(m_core_router, *m_ctx);
    add_member_routes(m_core_router, *m_ctx);
    if (m_config.dev_routes())
        add_dev_routes(m_core_router, *m_ctx);
    if (m_config.dev_routes())
        add_app_demo_routes(m_chat_router, *m_chat_ctx);
    for (auto add : {add_channel_routes, add_message_routes, add_reaction_routes, add_thread_routes,
                     add_pin_routes, add_bookmark_routes, add_activity_routes, add_presence_routes,
                     add_poll_routes, add_call_routes, add_board_routes})
        add(m_chat_router, *m_chat_ctx);
    add_app_routes(m_chat_router, *m_chat_ctx);
    add_file_routes(m_core_router, m_cdn_router, *m_files);
    // Evaluated on each call because `m_cdn` is still null here; the port is read from the
    // listener once there is one, and until then the address ends in `:0`.
    m_files->cdn_base = [this] { return "http://127.0.0.1:" + std::to_string(m_cdn ? m_cdn->port() : 0); };

    m_origins = OriginPolicy::with_defaults(m_config.allow_origins);
    ListenerLimits limits;
    limits.max_connections_per_address = m_config.max_connections_per_address;
    m_core = std::make_unique<Listener>("core", m_core_router, m_origins, m_clock, limits);
    m_chat = std::make_unique<Listener>("chat", m_chat_router, m_origins, m_clock, limits);
    m_cdn = std::make_unique<Listener>("cdn", m_cdn_router, m_origins, m_clock, limits);
    m_chat->add_websocket("/ws", [this](SoupWebsocketConnection* socket) { m_hub->add(socket); });
    m_chat->add_websocket("/meeting/ws", [this](SoupWebsocketConnection* socket) { m_rooms->add(socket); });
    return Ok{};
}

Status App::start() {
    // Binds core, chat and CDN in that order and returns at the first failure. Listeners bound
    // before it stay up until `shutdown`, and the timer is not started.
    for (auto [listener, port] :
         {std::pair{m_core.get(), m_config.core_port}, std::pair{m_chat.get(), m_config.chat_port},
          std::pair{m_cdn.get(), m_config.cdn_port}}) {
        auto bound = listener->listen(port);
        if (!bound)
            return bound.error();
    }
    // `g_timeout_add_seconds` attaches to the global default main context, so ticks need that loop
    // running. With `run_timers` off, periodic work happens only when somebody calls `tick`
    // directly.
    if (m_config.run_timers)
        m_timer = g_timeout_add_seconds(
            1,
            [](gpointer self) -> gboolean {
                static_cast<App*>(self)->tick();
                return G_SOURCE_CONTINUE;
            },
            this);
    return Ok{};
}

void App::tick() {
    // The caller is a C callback of GLib, which an exception must not cross. A throw skips the
    // rest of this tick, and the next second starts again from the top.
    try {
        for (auto* listener : {m_core.get(), m_chat.get(), m_cdn.get()})
            listener->sweep();
        m_hub->close_stale(ChatSocket::kAuthTimeoutMs);
        m_rooms->sweep();
        m_presence->sweep();
        expire_calls(*m_chat_ctx);
        m_socket->flush();
        // The remainder 1 makes the purge run on the first tick and then hourly: ticks 1, 3601,
        // 7201. The throttle purge below waits a full minute first: ticks 60, 120, 180.
        if (++m_ticks % 3600 == 1)
            m_auth->purge_revoked();
        if (m_ticks % 60 == 0)
            m_throttle->purge();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-services: periodic work failed: %s\n", e.what());
    }
}

void App::shutdown() {
    // The timer holds a bare `this`, so it goes first. Zeroing the id keeps a later call, such as
    // the destructor's, from removing the source twice.
    if (m_timer) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
    if (m_hub)
        m_hub->close_all(SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "Server shutting down");
    if (m_rooms)
        m_rooms->close_all(SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "Server shutting down");
    // The null checks here and above cover an `open` that failed before these objects were made.
    for (auto* listener : {m_core.get(), m_chat.get(), m_cdn.get()})
        if (listener)
            listener->stop();
    // An in-memory database has no file to checkpoint. A `DbError` is only printed, since this
    // also runs in the destructor, where a throw would end the process.
    if (m_db && !m_config.in_memory) {
        try {
            m_db->checkpoint();
        } catch (const DbError& e) {
            std::fprintf(stderr, "quorvel-services: %s\n", e.what());
        }
    }
}

} // namespace quorvel
