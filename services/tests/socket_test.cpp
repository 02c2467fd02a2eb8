// The realtime socket with real clients: handshake, close codes, joins, read
// receipts, presence and routing.
#include "support.h"

#include <algorithm>
#include <chrono>

namespace quorvel::test {
namespace {

using Socket = DemoTest;

TEST_F(Socket, ClosesWith4001ForEveryTokenItCannotAccept) {
    std::string expired = server.get<std::string>([&](App& app) {
        TokenClaims claims{demo2.user_id, demo2.org_id, 0, app.context().clock.now_s(), "expired-token"};
        return app.context().tokens.sign(claims);
    });
    std::string tampered = demo2.token;
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'x' ? 'y' : 'x';
    for (const std::string& token : {std::string("garbage"), tampered, expired, std::string()}) {
        WsClient ws(server.ws_url());
        ASSERT_TRUE(ws.connected());
        ws.send(token.empty() ? json{{"type", "auth"}} : json{{"type", "auth"}, {"token", token}});
        expect_closed(ws, kCloseSessionInvalid, kReasonSessionInvalid);
    }
}

TEST_F(Socket, LogoutClosesTheSocketsOfThatToken) {
    auto ws = open(demo2.token);
    auto other = open(sign_in(http, server, kDemo2).token);
    ASSERT_EQ(http.post(server.core("/auth/logout"), json::object(), demo2.token).status, 200);
    expect_closed(*ws, kCloseSessionInvalid, kReasonSessionInvalid);
    other->send({{"type", "join"}, {"channelId", channel("general")}});
    EXPECT_TRUE(other->expect("joined").is_object());
}

TEST_F(Socket, UnauthenticatedSocketsAreClosedAfterTenSeconds) {
    WsClient ws(server.ws_url());
    ws.send({{"type", "join"}, {"channelId", channel("general")}});
    EXPECT_EQ(ws.expect("error")["error"], "Not authenticated");
    server.clock().advance_ms(9'000);
    server.tick();
    EXPECT_FALSE(ws.wait_closed(200));
    server.clock().advance_ms(1'000);
    server.tick();
    expect_closed(ws, kCloseSessionInvalid, kReasonSessionInvalid);
}

TEST_F(Socket, RefusesPagesOfOtherOrigins) {
    WsClient evil(server.ws_url(), std::string("https://evil.example.test"));
    EXPECT_FALSE(evil.connected());
    EXPECT_EQ(evil.handshake_status(), 403);
    WsClient dev(server.ws_url(), std::string("http://127.0.0.1:18080"));
    EXPECT_TRUE(dev.connected());
}

TEST_F(Socket, JoinsOnlyChannelsTheUserMaySee) {
    auto ws = open(demo3.token);
    struct Case {
        std::string channel_id;
        const char* answer;
    };
    const Case cases[] = {{channel("general"), "joined"},
                          {channel("design"), "error"}, // private, demo3 is not in it
                          {"no-such-channel", "error"},
                          {"../../etc", "error"}};
    for (const auto& c : cases) {
        ws->send({{"type", "join"}, {"channelId", c.channel_id}});
        json frame = ws->next().value_or(json::object());
        EXPECT_EQ(frame.value("type", ""), c.answer) << c.channel_id;
    }
    ws->send_raw("not json");
    EXPECT_EQ(ws->expect("error")["error"], "Malformed frame");
    ws->send({{"type", "bogus"}});
    EXPECT_EQ(ws->expect("error")["error"], "Unknown frame type");
    // A join carrying someone else's token ends the socket.
    ws->send({{"type", "join"}, {"channelId", channel("general")}, {"token", demo2.token}});
    expect_closed(*ws, kCloseSessionInvalid, kReasonSessionInvalid);
}

TEST_F(Socket, ReachesChannelsOnlyThroughItsOwnWorkspace) {
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    auto channel_of = [&](const std::string& org, const char* name) {
        return server.get<std::string>([&](App& app) {
            auto row =
                app.context().db.one("SELECT id FROM channels WHERE org_id = ? AND name = ?", {org, name});
            return row ? row->text(0) : std::string();
        });
    };
    std::string dm = server.get<std::string>([&](App& app) {
        return app.context()
            .db.one("SELECT id FROM channels WHERE org_id = ? AND is_dm = 1", {main_org})
            ->text(0);
    });
    auto bound_to_side = http.post(server.core("/auth/switch-org"), {{"orgId", side_org}}, demo1.token);
    ASSERT_EQ(bound_to_side.status, 200);
    auto in_side = open(bound_to_side.json_body["token"]);
    auto unbound = open(sign_in(http, server, kDemo1).token);
    struct Case {
        const char* name;
        WsClient* socket;
        std::string channel_id;
        bool joins;
    };
    // Dana sees every one of these channels, but only through the main workspace.
    const Case cases[] = {
        {"own workspace", in_side.get(), channel_of(side_org, "general"), true},
        {"public channel elsewhere", in_side.get(), channel_of(main_org, "general"), false},
        {"private channel elsewhere", in_side.get(), channel_of(main_org, "design"), false},
        {"direct message elsewhere", in_side.get(), dm, false},
        {"no workspace chosen", unbound.get(), channel_of(main_org, "general"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.socket->send({{"type", "join"}, {"channelId", c.channel_id}});
        json frame = c.socket->expect(c.joins ? "joined" : "error");
        EXPECT_EQ(frame.value("channelId", ""), c.channel_id);
        if (!c.joins) {
            EXPECT_EQ(frame.value("error", ""), "Channel not found");
        }
        c.socket->send({{"type", "mark-read"}, {"channelId", c.channel_id}});
        c.socket->expect(c.joins ? "mark-read-ack" : "error");
    }
}

TEST_F(Socket, MarkReadLowersTheCountAndTellsTheUsersOtherSockets) {
    std::string general = channel("general");
    auto latest = server.get<std::int64_t>([&](App& app) { return app.chat().channels.latest_seq(general); });
    auto unread = [&] {
        return server.get<std::int64_t>(
            [&](App& app) { return app.chat().channels.unread_count(general, demo1.user_id); });
    };
    ASSERT_EQ(unread(), 2); // from the demo seed
    auto window = open(demo1.token);
    auto second_window = open(demo1.token);
    window->send(
        {{"type", "mark-read"}, {"channelId", general}, {"timestamp", 1}, {"lastReadSeq", latest - 1}});
    json ack = window->expect("mark-read-ack");
    EXPECT_EQ(ack["channelId"], general);
    EXPECT_EQ(ack["unreadCount"], 1);
    EXPECT_EQ(ack["lastReadSeq"], latest - 1);
    json update = second_window->expect("unread-count-update");
    EXPECT_EQ(update["unreadCount"], 1);
    EXPECT_EQ(update["lastMessageSeq"], latest);

    // Without a sequence number the time decides; an older receipt never un-reads.
    window->send({{"type", "mark-read"}, {"channelId", general}, {"timestamp", server.clock().now_ms()}});
    EXPECT_EQ(window->expect("mark-read-ack")["unreadCount"], 0);
    window->send({{"type", "mark-read"}, {"channelId", general}, {"lastReadSeq", 1}});
    EXPECT_EQ(window->expect("mark-read-ack")["lastReadSeq"], latest);
    window->send({{"type", "mark-read"}, {"channelId", general}, {"lastReadSeq", latest + 1000}});
    EXPECT_EQ(window->expect("mark-read-ack")["lastReadSeq"], latest);
    auto lee = open(demo3.token);
    lee->send({{"type", "mark-read"}, {"channelId", channel("design")}, {"lastReadSeq", latest}});
    EXPECT_EQ(lee->expect("error")["error"], "Channel not found");
}

TEST_F(Socket, PresenceFollowsHeartbeatsAndGoesOfflineAfterSeventySeconds) {
    auto watcher = open(demo3.token);
    auto sam = open(demo2.token);
    // demo1's socket is bound to the main workspace too; a socket of another
    // workspace must not hear about demo2.
    SignIn side = demo1;
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    side.token =
        http.post(server.core("/auth/switch-org"), {{"orgId", side_org}}, demo1.token).json_body["token"];
    auto elsewhere = open(side.token);

    // The next state announced for `user`, skipping batches about others.
    auto presence_of = [&](WsClient& ws, const std::string& user) -> std::string {
        for (;;) {
            json batch = ws.expect("presence-batch");
            if (!batch.is_object())
                return "absent";
            for (const auto& entry : batch["users"])
                if (entry["userId"] == user)
                    return entry["presence"];
        }
    };
    sam->send({{"type", "presence-heartbeat"}, {"state", "online"}});
    EXPECT_EQ(presence_of(*watcher, demo2.user_id), "online");
    sam->send({{"type", "presence-heartbeat"}, {"state", "away"}});
    EXPECT_EQ(presence_of(*watcher, demo2.user_id), "away");
    sam->send({{"type", "presence-heartbeat"}, {"state", "away"}});
    // Frames are handled in order: once "joined" is back, the heartbeat was seen.
    sam->send({{"type", "join"}, {"channelId", channel("general")}});
    sam->expect("joined");
    server.clock().advance_ms(69'000);
    server.tick();
    EXPECT_TRUE(watcher->collect(100).empty()) << "no change, no batch";
    server.clock().advance_ms(1'000);
    server.tick();
    EXPECT_EQ(presence_of(*watcher, demo2.user_id), "offline");
    for (const auto& frame : elsewhere->collect(100))
        EXPECT_NE(frame["type"], "presence-batch") << frame.dump();

    // A user whose last socket closes is offline at once.
    watcher->send({{"type", "presence-heartbeat"}, {"state", "online"}});
    EXPECT_EQ(presence_of(*sam, demo3.user_id), "online");
    watcher.reset();
    EXPECT_EQ(presence_of(*sam, demo3.user_id), "offline");
}

TEST_F(Socket, TheHubRoutesToExactlyTheAddressedSockets) {
    std::string general = channel("general");
    auto joined = open(demo2.token);
    auto not_joined = open(demo3.token);
    auto joined_too = open(demo1.token);
    for (auto* ws : {joined.get(), joined_too.get()}) {
        ws->send({{"type", "join"}, {"channelId", general}});
        ws->expect("joined");
    }
    auto received = [](WsClient& ws, const std::string& tag) {
        for (const auto& frame : ws.collect(150))
            if (frame.value("tag", "") == tag)
                return true;
        return false;
    };
    server.run([&](App& app) {
        app.context().hub.to_channel(general, {{"type", "probe"}, {"tag", "channel"}});
    });
    EXPECT_TRUE(received(*joined, "channel"));
    EXPECT_TRUE(received(*joined_too, "channel"));
    EXPECT_FALSE(received(*not_joined, "channel"));
    server.run([&](App& app) {
        app.context().hub.to_user(demo3.user_id, {{"type", "probe"}, {"tag", "user"}});
    });
    EXPECT_FALSE(received(*joined, "user"));
    EXPECT_TRUE(received(*not_joined, "user"));
    server.run([&](App& app) { app.context().hub.to_org(main_org, {{"type", "probe"}, {"tag", "org"}}); });
    EXPECT_TRUE(received(*joined, "org"));
    EXPECT_TRUE(received(*not_joined, "org"));
}

TEST_F(Socket, RemovalFromAWorkspaceHandsOverAReplacementAndCloses4003) {
    auto lee = open(demo3.token);
    auto dana = open(demo1.token);
    server.run([&](App& app) {
        app.context().db.run("DELETE FROM memberships WHERE org_id = ? AND user_id = ?",
                             {main_org, demo3.user_id});
        revoke_workspace_access(app.context(), demo3.user_id, main_org);
    });
    json revoked = lee->expect("workspace-access-revoked");
    EXPECT_EQ(revoked["orgId"], main_org);
    EXPECT_FALSE(revoked.contains("replacementOrgId")) << "demo3 has no other workspace";
    expect_closed(*lee, kCloseAccessRevoked, kReasonAccessRevoked);
    auto orgs = http.get(server.core("/user/orgs"), revoked["replacementToken"].get<std::string>());
    EXPECT_EQ(orgs.status, 200);
    EXPECT_TRUE(orgs.json_body["orgs"].empty());
    // A token still bound to the lost workspace gets the same treatment at "auth".
    WsClient again(server.ws_url());
    again.send({{"type", "auth"}, {"token", demo3.token}});
    EXPECT_EQ(again.expect("workspace-access-revoked")["orgId"], main_org);
    expect_closed(again, kCloseAccessRevoked, kReasonAccessRevoked);

    server.run([&](App& app) {
        app.context().db.run("DELETE FROM memberships WHERE org_id = ? AND user_id = ?",
                             {main_org, demo1.user_id});
        revoke_workspace_access(app.context(), demo1.user_id, main_org);
    });
    json replaced = dana->expect("workspace-access-revoked");
    ASSERT_TRUE(replaced.contains("replacementOrgId"));
    EXPECT_NE(replaced["replacementOrgId"], main_org);
}

} // namespace
} // namespace quorvel::test

namespace quorvel::test {
namespace {

using SocketLoad = DemoTest;

std::size_t count_of(const std::vector<json>& frames, const std::string& type) {
    return static_cast<std::size_t>(std::count_if(
        frames.begin(), frames.end(), [&](const json& f) { return f.value("type", "") == type; }));
}

TEST_F(SocketLoad, AHeartbeatFloodCostsTheOtherSocketsAtMostAFewBatches) {
    auto dana = open(demo1.token);
    auto sam = open(demo2.token);
    dana->send({{"type", "presence-heartbeat"}, {"state", "online"}});
    sam->expect("presence-batch");
    for (int i = 0; i < 10'000; ++i)
        dana->send_raw(i % 2 ? R"({"type":"presence-heartbeat","state":"online"})"
                             : R"({"type":"presence-heartbeat","state":"away"})");
    dana->send({{"type", "join"}, {"channelId", channel("general")}});
    dana->expect("joined", 10'000);
    auto frames = sam->collect(2 * ChatSocket::kCoalesceMs + 200);
    EXPECT_LE(count_of(frames, "presence-batch"), 6u);
    // Whatever went out, the last word is the state the flood ended in.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if (it->value("type", "") == "presence-batch") {
            EXPECT_EQ(it->at("users").back()["presence"], "online");
            break;
        }
}

TEST_F(SocketLoad, AReadReceiptFloodBecomesAFewUpdatesForTheOtherWindow) {
    auto window = open(demo1.token);
    auto other = open(demo1.token);
    std::string general = channel("general");
    std::string frame = json{{"type", "mark-read"}, {"channelId", general}, {"timestamp", 1}}.dump();
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 10'000; ++i)
        window->send_raw(frame);
    // However long the flood takes to handle (sanitizers slow it down), every frame is answered.
    std::size_t acks = 0;
    while (acks < 10'000) {
        auto f = window->next(30'000);
        if (!f)
            break;
        acks += f->value("type", "") == "mark-read-ack";
    }
    EXPECT_EQ(acks, 10'000u) << "the sender is answered every time";
    auto frames = other->collect(2 * ChatSocket::kCoalesceMs + 200);
    auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::size_t updates = count_of(frames, "unread-count-update");
    EXPECT_GE(updates, 1u);
    // The other window hears at most one update per coalescing period, not one per frame.
    EXPECT_LE(updates, static_cast<std::size_t>(elapsed_ms / ChatSocket::kCoalesceMs) + 2);
}

TEST_F(SocketLoad, DeepFramesAreRefusedAndOversizedOnesCloseWith1009) {
    auto ws = open(demo2.token);
    std::string deep =
        R"({"type":"join","channelId":)" + std::string(60'000, '[') + std::string(60'000, ']') + "}";
    ws->send_raw(deep);
    EXPECT_EQ(ws->expect("error")["error"], "Malformed frame");
    ws->send_raw(std::string(200 * 1024, ' '));
    expect_closed(*ws, 1009, "Frame too large");
}

// A WebSocket client on a plain connection: it reads only when asked, and sees
// close codes that libsoup's client refuses to report (1013).
class RawSocket {
  public:
    explicit RawSocket(std::uint16_t port, const std::string& path = "/ws") : m_conn(port) {
        m_conn.send("GET " + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        EXPECT_EQ(m_conn.read_answer().status, 101);
    }
    // Frames as they are, already masked; false once the service stopped taking them.
    bool send_bytes(std::string_view bytes) { return m_conn.send(bytes); }
    bool closed_quietly(int timeout_ms) { return m_conn.closed_quietly(timeout_ms); }
    void send(const json& frame) {
        std::string text = frame.dump();
        std::string out = "\x81";
        if (text.size() < 126) {
            out += static_cast<char>(0x80 | text.size());
        } else {
            out += static_cast<char>(0x80 | 126);
            out += static_cast<char>(text.size() >> 8);
            out += static_cast<char>(text.size() & 0xff);
        }
        out += std::string(4, '\0'); // a zero mask leaves the payload as it is
        m_conn.send(out + text);
    }
    struct Frame {
        int opcode;
        std::string payload;
    };
    // Frames until a close frame arrived or `timeout_ms` passed.
    std::vector<Frame> read_until_close(int timeout_ms) {
        std::vector<Frame> frames;
        for (int waited = 0; waited < timeout_ms; waited += 200) {
            m_buffer += m_conn.read_all(200);
            while (m_buffer.size() >= 2) {
                std::size_t length = static_cast<unsigned char>(m_buffer[1]) & 0x7f, header = 2;
                if (length == 126 && m_buffer.size() >= 4) {
                    length = static_cast<std::size_t>(static_cast<unsigned char>(m_buffer[2]) << 8 |
                                                      static_cast<unsigned char>(m_buffer[3]));
                    header = 4;
                } else if (length == 127 && m_buffer.size() >= 10) {
                    length = 0;
                    for (int i = 2; i < 10; ++i)
                        length = length << 8 | static_cast<unsigned char>(m_buffer[i]);
                    header = 10;
                } else if (length >= 126) {
                    break;
                }
                if (m_buffer.size() < header + length)
                    break;
                frames.push_back({m_buffer[0] & 0x0f, m_buffer.substr(header, length)});
                m_buffer.erase(0, header + length);
                if (frames.back().opcode == 8)
                    return frames;
            }
        }
        return frames;
    }

  private:
    RawConnection m_conn;
    std::string m_buffer;
};

// A client frame with a zero mask (the payload goes as it is).
std::string client_frame(int first, std::string_view payload) {
    std::string out(1, static_cast<char>(first));
    if (payload.size() < 126) {
        out += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() < 65536) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xff);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff);
    }
    return out + std::string(4, '\0') + std::string(payload);
}

int close_code(const RawSocket::Frame& frame) {
    if (frame.opcode != 8 || frame.payload.size() < 2)
        return 0;
    return static_cast<unsigned char>(frame.payload[0]) << 8 | static_cast<unsigned char>(frame.payload[1]);
}

TEST_F(SocketLoad, MalformedFramesCloseWithTheirCodeAndTheConnectionEndsCleanly) {
    struct Case {
        const char* what;
        std::string path;
        std::string frames;
        int code;
        // Nothing after a length with its top bit set can be framed, so the client's
        // answer is not read either: that connection ends after libsoup's close time-out.
        bool answer_ends_it = true;
    };
    const std::string two_mib(2 << 20, 'x');
    const std::string fragment(100 * 1024, 'y');
    const Case cases[] = {
        {"a close reason that is not UTF-8", "/ws", client_frame(0x88, "\x03\xe8\xff\xfe"), 1007},
        {"a 64-bit length with the top bit set", "/ws",
         std::string("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x02", 10) + std::string(4, '\0') + "{}", 1002,
         false},
        {"a message of 2 MiB", "/ws", client_frame(0x81, two_mib), 1009},
        {"fragments adding up over 128 KiB", "/ws",
         client_frame(0x01, fragment) + client_frame(0x80, fragment), 1009},
        {"a message of 2 MiB to a meeting room", "/meeting/ws", client_frame(0x81, two_mib), 1009},
    };
    for (const auto& c : cases) {
        RawSocket socket(server.chat_port(), c.path);
        // The whole message is read (and dropped), so the close frame is not lost to a reset.
        EXPECT_TRUE(socket.send_bytes(c.frames)) << c.what;
        auto frames = socket.read_until_close(3000);
        ASSERT_FALSE(frames.empty()) << c.what << ": no close frame";
        EXPECT_EQ(close_code(frames.back()), c.code) << c.what;
        // The client's answering close ends the connection at once.
        if (c.answer_ends_it) {
            socket.send_bytes(client_frame(0x88, "\x03\xe8"));
            EXPECT_TRUE(socket.closed_quietly(1000)) << c.what;
        }
    }
    auto ws = open(demo2.token);
    ws->send({{"type", "join"}, {"channelId", channel("general")}});
    EXPECT_TRUE(ws->expect("joined").is_object());
}

TEST_F(SocketLoad, ASocketThatStopsReadingIsClosedWith1013AndCanComeBack) {
    server.run([](App& app) { app.context().hub.set_outbound_limit(256 * 1024); });
    std::string general = channel("general");
    RawSocket reader(server.chat_port());
    reader.send({{"type", "auth"}, {"token", demo3.token}});
    reader.send({{"type", "join"}, {"channelId", general}});
    // It reads nothing while the messages go out.
    std::string text = "<p>" + std::string(35'000, 'x') + "</p>";
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(http.post(server.chat("/channels/" + general + "/messages"), {{"text", text}}, demo2.token)
                      .status,
                  201);
    auto frames = reader.read_until_close(8000);
    ASSERT_FALSE(frames.empty());
    std::size_t messages = 0;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        ASSERT_EQ(frames[i].opcode, 1) << "whole text frames before the close";
        messages += json::parse(frames[i].payload).value("type", "") == "message";
    }
    EXPECT_LT(messages, 80u) << "the rest waits for the reconnect";
    const auto& close = frames.back();
    ASSERT_EQ(close.opcode, 8);
    ASSERT_GE(close.payload.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(close.payload[0]) << 8 |
                  static_cast<unsigned char>(close.payload[1]),
              1013);
    EXPECT_EQ(close.payload.substr(2), "Too far behind");
    auto again = open(demo3.token);
    again->send({{"type", "join"}, {"channelId", general}});
    EXPECT_TRUE(again->expect("joined").is_object());
}

// The service's own answers (pongs) and the fan-out's frames share one socket: a reader
// that is behind, its backlog in the socket's queue, still gets each frame whole, in order.
TEST_F(SocketLoad, PongsAndFannedOutFramesStayWholeOnAFullSocket) {
    std::string general = channel("general");
    RawSocket reader(server.chat_port());
    reader.send({{"type", "auth"}, {"token", demo3.token}});
    reader.send({{"type", "join"}, {"channelId", general}});
    // The probes go to the channel's subscribers: the join must have landed first.
    auto joined = [&] {
        return server.get<bool>([&](App& app) { return app.context().hub.joined(demo3.user_id, general); });
    };
    for (int waited = 0; waited < 5000 && !joined(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(joined());
    // Enough that the kernel's buffers fill and the rest waits in the queue, below the lag limit.
    constexpr int kProbes = 48;
    const std::string fill(100'000, 'f');
    for (int seq = 0; seq < kProbes; ++seq) {
        server.run([&](App& app) {
            app.context().hub.to_channel(general, {{"type", "probe"}, {"seq", seq}, {"fill", fill}});
        });
        ASSERT_TRUE(reader.send_bytes(client_frame(0x89, "ping " + std::to_string(seq))));
    }
    auto frames = reader.read_until_close(4000);
    int probes = 0;
    int pongs = 0;
    for (const auto& frame : frames) {
        if (frame.opcode == 10) {
            EXPECT_EQ(frame.payload, "ping " + std::to_string(pongs++));
            continue;
        }
        ASSERT_EQ(frame.opcode, 1) << "only text frames and pongs";
        json body = json::parse(frame.payload);
        if (body.value("type", "") != "probe")
            continue;
        EXPECT_EQ(body.value("seq", -1), probes++);
        EXPECT_EQ(body.value("fill", ""), fill);
    }
    EXPECT_EQ(probes, kProbes);
    EXPECT_EQ(pongs, kProbes);
}

} // namespace
} // namespace quorvel::test
