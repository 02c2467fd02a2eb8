/*
 * Gives chat tests a fixture that knows three demo channels and wraps the common requests.
 * Messages and bootstraps go over HTTP with the caller's token, while joined() opens a socket for
 * frames. The helpers record a wrong status as a test failure but still return, so a test carries
 * on with whatever came back.
 */
#pragma once

#include "support.h"

namespace quorvel::test {

// The demo workspace plus shortcuts for the chat service.
class ChatTest : public DemoTest {
  protected:
    std::string general = channel("general");
    std::string random = channel("random");
    std::string design = channel("design"); // private: demo1 and demo2

    HttpAnswer send(const SignIn& who, const std::string& channel_id, const std::string& text) {
        return http.post(server.chat("/channels/" + channel_id + "/messages"), {{"text", text}}, who.token);
    }
    // Sends and returns the new message's id; fails the test otherwise.
    std::int64_t sent(const SignIn& who, const std::string& channel_id, const std::string& text) {
        // A failed send yields id 0 when the answer has no usable id.
        auto answer = send(who, channel_id, text);
        EXPECT_EQ(answer.status, 201) << answer.body;
        return answer.json_body.is_object() ? answer.json_body["message"].value("id", std::int64_t{0}) : 0;
    }
    json bootstrap(const SignIn& who, const std::string& channel_id) {
        auto answer = http.get(server.chat("/channels/" + channel_id + "/bootstrap"), who.token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json_body;
    }
    // Waits for the joined answer before returning, so a message sent afterwards finds the socket
    // already in the channel.
    std::unique_ptr<WsClient> joined(const SignIn& who, const std::string& channel_id) {
        auto ws = open(who.token);
        ws->send({{"type", "join"}, {"channelId", channel_id}});
        ws->expect("joined");
        return ws;
    }
    static std::string mention(const std::string& id, const std::string& label) {
        return "<span data-type=\"mention\" class=\"mention\" data-id=\"" + id + "\" data-label=\"" + label +
               "\" data-mention-suggestion-char=\"@\">@" + label + "</span>";
    }
};

} // namespace quorvel::test
