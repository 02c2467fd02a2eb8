// Uploads, the CDN, the file list, attachments of messages and voice renditions.
#include "chat_support.h"

#include <glib.h>
#include <set>

namespace quorvel::test {
namespace {

// Passes the length explicitly, so NUL bytes inside the payload are encoded too. GLib hands back a
// heap string the caller owns, which is why it is copied into out before g_free releases it. The
// encoding has no line breaks, and the upload route needs that: it answers wrapped Base64 with
// 400, as a row of UploadBodiesAreReadAsTheyAlwaysWere shows.
std::string base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text;
    g_free(text);
    return out;
}

// A short mono 16-bit PCM WAV of silence.
std::string wav_bytes(std::uint32_t samples = 8000) {
    // The header is built by hand in file order: RIFF tag and size, the format chunk, then the
    // data chunk. The default of 8000 samples at 8000 Hz is one second of sound, 16044 bytes in
    // all.
    std::string wav = "RIFF";
    // Appends the lowest `bytes` bytes of value, least significant first, as WAV requires whatever
    // the host's byte order. For example put(8000, 4) appends 40 1F 00 00 in hexadecimal.
    auto put = [&wav](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    // The RIFF size leaves out the tag and the size field themselves. The 36 is 4 bytes for
    // "WAVE", 24 for the whole format chunk and 8 for the data chunk's header; each sample then
    // adds 2. With 8000 samples that gives 16036.
    put(36 + samples * 2, 4);
    wav += "WAVEfmt ";
    // Pairs of value and width, in the order the format chunk lays them out: chunk size 16, format
    // 1 (PCM), 1 channel, 8000 samples per second, 16000 bytes per second, 2 bytes per sample
    // frame, 16 bits per sample. The rates depend on each other: 8000 * 2 = 16000, so changing one
    // means changing the others.
    for (auto [v, n] : {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {8000u, 4}, {16000u, 4}, {2u, 2}, {16u, 2}})
        put(v, n);
    wav += "data";
    put(samples * 2, 4);
    // Zero is the midpoint of signed 16-bit samples, so these bytes play as silence. Their number
    // must equal the data size written just before.
    wav.append(samples * 2, '\0');
    return wav;
}

// Adds upload, send and list helpers to the chat fixture, which supplies the signed-in users, the
// channels, the server and the HTTP client. A file goes through two steps here: an upload stores
// it and returns its record, and a later message names the record's id to attach it.
class Files : public ChatTest {
  protected:
    // Returns the raw answer and checks nothing, so tests can also use it for uploads that must be
    // refused. The target is always a channel; tests needing another target type build their own
    // request.
    HttpAnswer upload(const SignIn& who, const std::string& channel_id, const std::string& name,
                      const std::string& type, const std::string& bytes) {
        return http.post(server.core("/upload"),
                         {{"targetType", "channel"},
                          {"targetId", channel_id},
                          {"fileName", name},
                          {"contentType", type},
                          {"fileData", base64(bytes)}},
                         who.token);
    }
    // For uploads that must succeed. The check is EXPECT rather than ASSERT because GoogleTest's
    // fatal assertions only work in functions returning void; after a failure the test therefore
    // runs on with whatever the answer held under "file".
    json uploaded(const SignIn& who, const std::string& channel_id, const std::string& name,
                  const std::string& type, const std::string& bytes) {
        auto answer = upload(who, channel_id, name, type, bytes);
        EXPECT_EQ(answer.status, 201) << answer.body;
        return answer.json_body["file"];
    }
    // The ids are passed as JSON and not checked here, so a test can send foreign, unknown or
    // repeated ones and look at the status itself.
    HttpAnswer send_with(const SignIn& who, const std::string& channel_id, const json& ids) {
        return http.post(server.chat("/channels/" + channel_id + "/messages"),
                         {{"text", "<p>files</p>"}, {"attachmentIds", ids}}, who.token);
    }
    // The CDN path of a record's address.
    std::string cdn_path(const json& file) { return "/" + file["key"].get<std::string>(); }
    // The query is glued onto a query string that already exists, so it has to start with "&" and
    // be percent-encoded by the caller. Only the first 20 entries come back; a test that stores
    // more must page by itself.
    json listed(const SignIn& who, const std::string& query = "") {
        auto answer = http.get(server.core("/files?limit=20&page=1" + query), who.token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json_body;
    }
};

// Each case sends a name or type that would do harm if copied into a storage path or a response
// header. The test follows it from the upload record to the CDN's answer, checking that neither
// the key nor the headers carry it over.
TEST_F(Files, UploadIsStoredUnderARandomKeyAndServedWithItsTypeAndSafeHeaders) {
    struct Case {
        const char* label;
        std::string name;
        std::string type;
        bool inline_type;
    };
    // The explicit length of 7 keeps the NUL in the string. Built from the literal alone, the
    // string would end at the NUL and be just "a".
    std::string nul_name = std::string("a\0b.pdf", 7);
    std::vector<Case> cases = {
        {"path climbing", "../../etc/passwd", "text/plain", false},
        {"NUL and a newline", nul_name + "\r\nX-Evil: 1", "application/pdf", false},
        {"300 characters", std::string(296, 'n') + ".png", "image/png", true},
        {"a hostile type", "page.html", "text/html\r\nSet-Cookie: a=b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The label makes the content differ from case to case, so the body comparison below would
        // notice a key that leads to another case's file.
        std::string bytes = std::string("payload of ") + c.label;
        json file = uploaded(demo1, general, c.name, c.type, bytes);
        std::string key = file["key"];
        // These three fragments come from the submitted names: ".." and "etc" from the climbing
        // path, "nnnn" from the long one. Finding one in a key would mean the key was derived from
        // the name.
        EXPECT_EQ(key.find(".."), std::string::npos);
        EXPECT_EQ(key.find("etc"), std::string::npos);
        EXPECT_EQ(key.find("nnnn"), std::string::npos);
        // The key carries no leading slash, so the address adds one. cdn_path relies on the same
        // rule when it turns the key into a path.
        EXPECT_EQ(file["url"], "http://127.0.0.1:" + std::to_string(server.cdn_port()) + "/" + key);
        EXPECT_EQ(file["size"], bytes.size());
        EXPECT_EQ(file["name"].get<std::string>().find('\0'), std::string::npos);

        // No token is passed: knowing the key is enough to fetch the file from the CDN.
        auto served = http.get(server.cdn(cdn_path(file)));
        ASSERT_EQ(served.status, 200);
        EXPECT_EQ(served.body, bytes);
        EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
        auto disposition = served.header("Content-Disposition");
        // A Content-Disposition header must be present exactly when the type is not one shown in
        // place. Of these cases only image/png goes without it; even text/plain is a download.
        EXPECT_EQ(disposition.has_value(), !c.inline_type);
        if (disposition) {
            // rfind with position 0 can only match at the very start, so a result of 0 means the
            // header begins with "attachment;".
            EXPECT_EQ(disposition->rfind("attachment;", 0), 0u);
            // The file name travels in this header, and one of the names contains CR LF. A line
            // break surviving here would end the header and let the rest of the name start a new
            // one.
            EXPECT_EQ(disposition->find_first_of("\r\n"), std::string::npos);
        }
        // Both names appear only after a line break in the submitted type or file name, so seeing
        // either as a header would mean user input had split the response.
        EXPECT_EQ(served.header("Set-Cookie"), std::nullopt);
        EXPECT_EQ(served.header("X-Evil"), std::nullopt);
    }
    // The hostile type was not kept as sent.
    EXPECT_EQ(http.get(server.cdn(cdn_path(uploaded(demo1, general, "x", "text/html\r\nA: b", "x"))))
                  .header("Content-Type"),
              "application/octet-stream");
}

// Goes through declared types and checks two decisions for each: what type is stored and served,
// and whether the browser may show it in place. Case and parameters are normalised, as
// "IMAGE/JPEG; q=1" becomes image/jpeg, while a malformed or unknown type falls back to
// application/octet-stream and is downloaded.
TEST_F(Files, OnlyRasterImagesAudioAndVideoShowInPlaceAndEveryAnswerCarriesThePolicy) {
    // Compared as a whole string, so reordering the directives on the server is enough to fail
    // this test.
    const std::string policy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";
    struct Case {
        const char* sent_type;
        const char* stored_type;
        bool in_place;
    } cases[] = {
        {"image/svg+xml", "image/svg+xml", false},
        {"text/html", "text/html", false},
        {"application/xhtml+xml", "application/xhtml+xml", false},
        {"text/xml", "text/xml", false},
        {"application/pdf", "application/pdf", false},
        {"image/png", "image/png", true},
        {"IMAGE/JPEG; q=1", "image/jpeg", true},
        {"audio/webm;codecs=opus", "audio/webm", true},
        {"video/mp4", "video/mp4", true},
        {"video/<img src=x onerror=alert(1)>", "application/octet-stream", false},
        {"image/svg+xml\"><script>", "application/octet-stream", false},
        {"script/x", "application/octet-stream", false},
        {"text/", "application/octet-stream", false},
        {"nothing", "application/octet-stream", false},
        {"", "application/octet-stream", false},
    };
    // The same scripted SVG under the same file name is sent for every row. Only the declared type
    // varies, so the expected results show that neither the extension nor the content decides:
    // declared as image/png, these bytes are stored and served as image/png.
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent_type);
        json file = uploaded(demo1, general, "drawing.svg", c.sent_type, svg);
        EXPECT_EQ(file["contentType"], c.stored_type);
        auto served = http.get(server.cdn(cdn_path(file)));
        ASSERT_EQ(served.status, 200);
        EXPECT_EQ(served.header("Content-Type"), c.stored_type);
        EXPECT_EQ(served.header("Content-Security-Policy"), policy);
        EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
        // A missing header becomes an empty string, which does not start with "attachment;" and so
        // counts as shown in place.
        auto disposition = served.header("Content-Disposition").value_or("");
        EXPECT_EQ(disposition.rfind("attachment;", 0) == 0, !c.in_place) << disposition;
    }
    // Refusals come from the file server too, and carry the same policy.
    json file = uploaded(demo1, general, "clip.mp4", "video/mp4", "0123456789");
    // One request names a key that does not exist; the other asks for a range starting at byte 10
    // of a 10-byte file, whose last byte is number 9. Neither may be answered with 200.
    for (const auto& answer :
         {http.get(server.cdn("/files/not-a-key")),
          http.request("GET", server.cdn(cdn_path(file)), std::nullopt, {{"Range", "bytes=10-"}})}) {
        EXPECT_NE(answer.status, 200);
        EXPECT_EQ(answer.header("Content-Security-Policy"), policy);
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    }
}

// Builds one card in each of two workspaces, then uploads to targets seen from either side. A
// target the sender cannot see gets the same 404 as one that does not exist, so the answer does
// not reveal which it was.
TEST_F(Files, AnUploadNamesATargetThatExistsAndIsTheSendersToAttachTo) {
    // Checks the 201 and returns the new object's id, or an empty string if the field or its id is
    // missing. The calls below chain on it, list under board and card under list, so when several
    // fail the first failure is the one to look at.
    auto made = [&](const HttpAnswer& answer, const char* field) {
        EXPECT_EQ(answer.status, 201) << answer.body;
        return answer.json_body.value(field, json::object()).value("id", std::string());
    };
    std::string board = made(http.post(server.chat("/task-boards"), {{"name", "B"}}, demo3.token), "board");
    std::string list = made(
        http.post(server.chat("/task-boards/" + board + "/lists"), {{"name", "L"}}, demo3.token), "list");
    std::string card =
        made(http.post(server.chat("/task-lists/" + list + "/cards"), {{"title", "C"}}, demo3.token), "card");
    // A card of demo1's other workspace, made through a token bound to it.
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    // Switching workspace returns a new token and leaves demo1's first one as it was. That is why
    // the table can use demo1 for the main workspace and side for the other, although both are the
    // same user.
    SignIn side{
        http.post(server.core("/auth/switch-org"), {{"orgId", side_org}}, demo1.token).json_body["token"],
        demo1.user_id, side_org};
    std::string side_board =
        made(http.post(server.chat("/task-boards"), {{"name", "S"}}, side.token), "board");
    std::string side_list = made(
        http.post(server.chat("/task-boards/" + side_board + "/lists"), {{"name", "L"}}, side.token), "list");
    std::string side_card = made(
        http.post(server.chat("/task-lists/" + side_list + "/cards"), {{"title", "C"}}, side.token), "card");

    // Stands in for the fixture's upload helper, which always sends "channel" as the target type.
    auto post = [&](const SignIn& who, const std::string& type, const std::string& target) {
        return http.post(server.core("/upload"),
                         {{"targetType", type},
                          {"targetId", target},
                          {"fileName", "x.txt"},
                          {"contentType", "text/plain"},
                          {"fileData", base64("x")}},
                         who.token);
    };
    // `who` is a reference, so the sign-ins must outlive the table; they do, as fixture members or
    // as a local declared earlier. Both directions across workspaces are covered: demo1 with the
    // side card and side with the main one. The thread row passes a channel's id as its target and
    // is accepted.
    struct Case {
        const char* what;
        const SignIn& who;
        std::string type, target;
        int status;
    } cases[] = {
        {"a card of the workspace", demo3, "task-card", card, 201},
        {"a card nobody made", demo3, "task-card", "no-such-card", 404},
        {"another workspace's card", demo1, "task-card", side_card, 404},
        {"the card, from that other workspace", side, "task-card", card, 404},
        {"a channel nobody made", demo1, "channel", "no-such-channel", 404},
        {"a private channel of others", demo3, "channel", design, 404},
        {"a thread in a channel one sees", demo3, "thread", general, 201},
        {"an unknown kind of target", demo3, "post", general, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(post(c.who, c.type, c.target).status, c.status);
    }
}

// In this ten-byte file each digit equals its own offset, so the expected body can be read
// straight off the range: "bytes=2-5" gives "2345".
TEST_F(Files, RangesLetPlayersSeek) {
    json file = uploaded(demo1, general, "clip.mp4", "video/mp4", "0123456789");
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    } cases[] = {
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=5-2", 416, "", "bytes */10"},
        // Ends beyond any size are clamped, however many digits; a start beyond is not there.
        {"bytes=2-99999999999999999999999999", 206, "23456789", "bytes 2-9/10"},
        {"bytes=-99999999999999999999999999", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=99999999999999999999999999-", 416, "", "bytes */10"},
        // Several ranges get the whole file; other units and blanks around the range are understood.
        {"bytes=0-1,4-5", 200, "0123456789", ""},
        {"bytes=0-1, 100-200", 200, "0123456789", ""},
        {"items=0-1", 200, "0123456789", ""},
        {"Bytes = 3-4", 206, "34", "bytes 3-4/10"},
        {"bytes=a-b", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        {"bytes=-", 416, "", "bytes */10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto answer = http.request("GET", server.cdn(cdn_path(file)), std::nullopt, {{"Range", c.range}});
        EXPECT_EQ(answer.status, c.status);
        // For a 416 the table's empty body is only a placeholder; what the server sends as the
        // refusal's body is not compared.
        if (c.status != 416) {
            EXPECT_EQ(answer.body, c.body);
        }
        EXPECT_EQ(answer.header("Content-Range").value_or(""), c.content_range);
    }
    EXPECT_EQ(http.get(server.cdn("/files/not-a-key")).status, 404);
}

TEST_F(Files, UploadBodiesAreReadAsTheyAlwaysWere) {
    // The body is read as it arrives now; what each one is answered, and in which order
    // the checks come, is as when it was read whole.
    auto fields = [&](const std::string& file_data, const std::string& target = "") {
        // file_data is spliced in as raw JSON, so callers supply their own quotes. This lets a row
        // pass null or a number, or close the string and add a second fileData member. An empty
        // target means the general channel.
        return R"({"targetType":"channel","targetId":")" + (target.empty() ? general : target) +
               R"(","fileName":"x.bin","fileData":)" + file_data + "}";
    };
    // 70 opening brackets followed by 70 closing ones: well-formed JSON, so only the depth limit
    // can refuse it.
    std::string deep = std::string(70, '[') + std::string(70, ']');
    // Some rows contain two faults to pin down which check wins. With an unknown channel and bad
    // Base64 the answer is 404, so the target is checked before the encoding is reported. In the
    // last row substr(1) drops the opening brace of fields(), so that its members continue an
    // object that already holds a 70,000-character fileName.
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string error;
    } cases[] = {
        {"not JSON", R"({"fileData":"TWFu")", 400, "Malformed JSON body"},
        {"not an object", R"(["fileData","TWFu"])", 400, "The request body must be a JSON object"},
        {"nested too deeply", R"({"a":)" + deep + R"(,"fileData":"TWFu"})", 400, "JSON nested too deeply"},
        {"bytes after the object", fields(R"("TWFu")") + "x", 400, "Malformed JSON body"},
        {"text that is not JSON in the file", fields(R"("TW\xFu")"), 400, "Malformed JSON body"},
        {"no target type", R"({"targetId":"x","fileData":"TWFu"})", 400, "targetType is required"},
        {"another channel before bad Base64", fields(R"("T*Fu")", "no-such-channel"), 404,
         "Channel not found"},
        {"no file", fields("null"), 400, "fileData is required"},
        {"a number as the file", fields("12"), 400, "fileData must be a string"},
        {"not Base64", fields(R"("T*Fu")"), 400, "fileData must be Base64"},
        {"line-wrapped Base64", fields(R"("TWFu\nTWFu")"), 400, "fileData must be Base64"},
        {"two files", fields(R"("TWFu","fileData":"TQ==")"), 400, "fileData must be given once"},
        {"the other fields over 64 KiB",
         R"({"fileName":")" + std::string(70'000, 'n') + R"(",)" + fields(R"("TWFu")").substr(1), 413,
         "Request body too large"},
    };
    for (const auto& c : cases) {
        // Sent through request() as raw text, because many of these bodies are not JSON that a
        // json value could hold.
        auto answer = http.request("POST", server.core("/upload"), c.body,
                                   {{"Authorization", "Bearer " + demo1.token}});
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        // The exact message matters here: most rows are answered 400, and only the text tells
        // which check refused them.
        EXPECT_EQ(answer.error(), c.error) << c.what;
    }
    // A body that would be accepted, sent without a token, so the 401 can only come from the
    // missing sign-in.
    EXPECT_EQ(http.request("POST", server.core("/upload"), fields(R"("TWFu")")).status, 401);
    // JSON may write a slash as \/, so the string must be unescaped before Base64 decoding. It
    // then reads //79, whose four characters are the three bytes FF FE FD. Decoding the raw text
    // would trip over the backslashes.
    auto escaped = http.request("POST", server.core("/upload"), fields(R"("\/\/79")"),
                                {{"Authorization", "Bearer " + demo1.token}});
    ASSERT_EQ(escaped.status, 201) << escaped.body;
    EXPECT_EQ(http.get(server.cdn(cdn_path(escaped.json_body["file"]))).body, "\xff\xfe\xfd");
    // Nothing of the refused ones was kept.
    EXPECT_EQ(server.get<std::int64_t>([](App& app) {
        // Counts stored chunks whose key has no file_blobs row. Uploads that completed have both
        // and do not count, so any number above 0 is data left behind by an upload that was
        // refused partway.
        return app.context()
            .db
            .one("SELECT COUNT(*) FROM file_chunks WHERE storage_key NOT IN (SELECT storage_key FROM "
                 "file_blobs)")
            ->integer(0);
    }),
              0);
}

// Starts its own server instead of using the Files fixture, because the limit has to be set in the
// options before the server is built.
TEST(FileLimits, AnUploadOverTheLimitIsRefusedWith413) {
    TestServer::Options options;
    options.max_upload_bytes = 1024;
    TestServer server(options);
    HttpClient http;
    SignIn who = sign_in_to_first_org(http, server, kDemo1);
    std::string general = server.get<std::string>([](App& app) {
        return app.context().db.one("SELECT id FROM channels WHERE name = 'general' LIMIT 1")->text(0);
    });
    // The size is that of the file before encoding. Base64 turns 1024 bytes into 1368 characters,
    // and such an upload is still accepted, so the limit counts decoded bytes and not the text in
    // the request.
    auto post = [&](std::size_t bytes) {
        return http.post(server.core("/upload"),
                         {{"targetType", "channel"},
                          {"targetId", general},
                          {"fileName", "big.bin"},
                          {"contentType", "application/octet-stream"},
                          {"fileData", base64(std::string(bytes, 'x'))}},
                         who.token);
    };
    EXPECT_EQ(post(1024).status, 201);
    // One byte past the limit; together with the accepted 1024 this fixes the limit as inclusive.
    auto over = post(1025);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.error(), "File is too large: the limit is 1024 bytes");
    // Far beyond the limit the front door refuses the body before reading it all.
    auto huge = post(512 * 1024);
    EXPECT_EQ(huge.status, 413);
    EXPECT_FALSE(huge.error().empty());
}

// An attachment id is accepted only if the upload is the sender's own, was made for the same
// channel and has not been sent yet. Each refused row breaks one rule, and the answer is 400 in
// every case.
TEST_F(Files, OnlyTheSendersOwnUnsentUploadsForTheChannelCanBeAttached) {
    json mine = uploaded(demo1, general, "notes.txt", "text/plain", "notes");
    json theirs = uploaded(demo2, general, "theirs.txt", "text/plain", "theirs");
    json elsewhere = uploaded(demo1, random, "random.txt", "text/plain", "r");
    std::string side_token =
        http.post(server.core("/auth/switch-org"),
                  {{"orgId", http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"]}},
                  demo1.token)
            .json_body.value("token", "");
    // The demo data has a channel called general in more than one workspace, so the org_id
    // condition is needed to pick the one outside the main workspace.
    std::string side_general = server.get<std::string>([&](App& app) {
        return app.context()
            .db.one("SELECT id FROM channels WHERE name = 'general' AND org_id <> ?", {main_org})
            ->text(0);
    });
    // Posted directly because this sign-in exists only as a token, while the fixture's helper
    // takes a whole SignIn.
    auto side = http.post(server.core("/upload"),
                          {{"targetType", "channel"},
                           {"targetId", side_general},
                           {"fileName", "side.txt"},
                           {"contentType", "text/plain"},
                           {"fileData", base64("side")}},
                          side_token);
    ASSERT_EQ(side.status, 201) << side.body;
    struct Case {
        const char* label;
        json ids;
    } refused[] = {
        {"another user's", json::array({theirs["id"]})},
        {"another workspace's", json::array({side.json_body["file"]["id"]})},
        {"another channel's", json::array({elsewhere["id"]})},
        {"unknown", json::array({"nope"})},
        {"named twice", json::array({mine["id"], mine["id"]})},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(send_with(demo1, general, c.ids).status, 400);
    }
    // Also shows that a refused message uses nothing up: mine was named twice in the last refused
    // row and can still be attached now.
    auto sent = send_with(demo1, general, json::array({mine["id"]}));
    ASSERT_EQ(sent.status, 201) << sent.body;
    json attachments = sent.json_body["message"]["attachments_agg"];
    // A fatal check, since the lines below index the first element.
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0]["id"], mine["id"]);
    EXPECT_EQ(attachments[0]["url"], mine["url"]);
    EXPECT_EQ(send_with(demo1, general, json::array({mine["id"]})).status, 400) << "sent once only";

    // Replies resolve their ids the same way.
    json for_reply = uploaded(demo1, general, "reply.txt", "text/plain", "r");
    // The text may be empty when there is an attachment. A fresh upload is needed because the
    // earlier one is already spent, and the reply's attachments come at the top level of the
    // answer instead of inside "message".
    auto reply = http.post(server.chat("/channels/" + general + "/threads"),
                           {{"parentMessageId", sent.json_body["message"]["id"]},
                            {"text", ""},
                            {"attachmentIds", json::array({for_reply["id"]})}},
                           demo1.token);
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(reply.json_body["attachments"][0]["id"], for_reply["id"]);
}

// Puts files in a private and in a public channel, then reads the list as users with different
// access. Filters and paging are checked within the general channel.
TEST_F(Files, TheListShowsOnlyWhatTheCallerSeesWithFiltersAndPages) {
    json secret = uploaded(demo1, design, "secret-plan.pdf", "application/pdf", "%PDF-1.4");
    // Files are listed once a message carries them, so the upload has to be sent before anyone can
    // find it.
    ASSERT_EQ(send_with(demo1, design, json::array({secret["id"]})).status, 201);
    json photo = uploaded(demo1, general, "Team Photo.png", "image/png", "png");
    json doc = uploaded(demo1, general, "agenda.pdf", "application/pdf", "%PDF");
    ASSERT_EQ(send_with(demo1, general, json::array({photo["id"], doc["id"]})).status, 201);
    // Uploaded but attached to nothing, so it must stay out of the list. It is a PNG in general,
    // and the images row below would catch it.
    uploaded(demo1, general, "never-sent.png", "image/png", "x");

    // Reduces an answer to its file names. A set makes the comparison independent of the list's
    // order, but it would also hide a name listed twice.
    auto names = [](const json& answer) {
        std::set<std::string> out;
        for (const auto& f : answer["files"])
            out.insert(f["name"].get<std::string>());
        return out;
    };
    std::set<std::string> seeded = names(listed(demo3)); // the demo seed's own files
    auto without_seed = [&](std::set<std::string> all) {
        for (const auto& n : seeded)
            all.erase(n);
        return all;
    };
    EXPECT_EQ(without_seed(names(listed(demo3))), (std::set<std::string>{}));
    EXPECT_EQ(without_seed(names(listed(demo3, "&fileType=all"))), (std::set<std::string>{}));
    // demo3 is not in the private channel: neither listed nor filtered to.
    EXPECT_EQ(names(listed(demo3, "&channelId=" + design)), (std::set<std::string>{}));
    // The counterpart to the empty result for demo3: a user who can see the private channel does
    // get the file.
    EXPECT_TRUE(names(listed(demo2)).count("secret-plan.pdf"));

    // The search ignores case, as "team p" finds "Team Photo.png". The %25 row sends a literal
    // percent sign, which is a wildcard in SQL LIKE; expecting no match shows that it is taken as
    // an ordinary character.
    struct Case {
        std::string query;
        std::set<std::string> expected;
    } cases[] = {
        {"&fileType=images&channelId=" + general, {"Team Photo.png"}},
        {"&fileType=documents&channelId=" + general, {"agenda.pdf"}},
        {"&fileType=audio&channelId=" + general, {}},
        {"&searchQuery=team%20p&channelId=" + general, {"Team Photo.png"}},
        {"&searchQuery=%25&channelId=" + general, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(names(listed(demo3, c.query)), c.expected);
    }
    json entry = listed(demo3, "&fileType=images&channelId=" + general)["files"][0];
    EXPECT_EQ(entry["channel_name"], "general");
    EXPECT_EQ(entry["content_type"], "image/png");
    EXPECT_FALSE(entry["uploader_name"].get<std::string>().empty());
    EXPECT_TRUE(entry["message_id"].is_string());

    // General holds two sent files, so a page size of 1 gives two pages, and hasMore turns false
    // on the second.
    auto page = http.get(server.core("/files?limit=1&page=1&channelId=" + general), demo3.token).json_body;
    EXPECT_EQ(page["files"].size(), 1u);
    EXPECT_EQ(page["pagination"]["totalPages"], 2);
    EXPECT_EQ(page["pagination"]["hasMore"], true);
    auto last = http.get(server.core("/files?limit=1&page=2&channelId=" + general), demo3.token).json_body;
    EXPECT_EQ(last["pagination"]["hasMore"], false);
    // The pages must not overlap: an order that changed between the two requests could return the
    // same file twice.
    EXPECT_NE(last["files"][0]["id"], page["files"][0]["id"]);
    // Uploading into a private channel one is not in is refused too.
    EXPECT_EQ(upload(demo3, design, "x.txt", "text/plain", "x").status, 404);
}

// Follows a voice recording from upload to its compressed copy, which the server produces in the
// background. The test accepts either order of sending and finishing, so it must not assume that a
// frame arrives.
TEST_F(Files, ARecordedWavGetsACompressedRenditionAnnouncedToTheChannel) {
    // Joins before anything is uploaded, so that no frame about the rendition can be sent while
    // nobody is listening.
    auto watcher = joined(demo2, general);
    json wav = uploaded(demo1, general, "voice-message-1.wav", "audio/wav", wav_bytes(80000));
    auto sent = send_with(demo1, general, json::array({wav["id"]}));
    ASSERT_EQ(sent.status, 201);
    // The HTTP answer gives the message id as a number, while the frame lists ids as strings,
    // hence the conversion.
    std::string message_id = std::to_string(sent.json_body["message"]["id"].get<std::int64_t>());
    // The rendition may be ready before the send (then the message carries it) or after
    // (then a frame announces it); either way the stored message ends up with it.
    json attachment;
    // Each round looks in both places, first the frames and then the stored message, and the loop
    // ends as soon as either yields an attachment. After 100 rounds without one, the ASSERT below
    // reports the failure.
    for (int i = 0; i < 100 && attachment.is_null(); ++i) {
        for (const auto& frame : watcher->collect(100))
            if (frame["type"] == "attachment-transcode-updated") {
                // The frame must name exactly the one message that carries the file.
                EXPECT_EQ(frame["channelId"], general);
                EXPECT_EQ(frame["messageIds"], json::array({message_id}));
                attachment = frame["attachment"];
            }
        // The last message of the channel is the one sent above, since nothing else is posted
        // during the test. It counts only once its status is completed; before that the polling
        // goes on.
        json stored = bootstrap(demo2, general)["messages"].back()["attachments_agg"][0];
        if (stored["transcodeStatus"] == "completed")
            attachment = stored;
    }
    ASSERT_TRUE(attachment.is_object());
    EXPECT_EQ(attachment["id"], wav["id"]);
    EXPECT_EQ(attachment["transcodeStatus"], "completed");
    ASSERT_TRUE(attachment["transcodedUrl"].is_string());
    // transcodedUrl is a complete address and is fetched as it stands, unlike the uploads
    // elsewhere, which go through cdn_path.
    auto rendition = http.get(attachment["transcodedUrl"]);
    ASSERT_EQ(rendition.status, 200);
    EXPECT_EQ(rendition.header("Content-Type"), attachment["transcodedContentType"]);
    EXPECT_EQ(rendition.header("Content-Disposition"), std::nullopt);
    // The content of the rendition is examined only if it is Ogg. "OggS" is the marker that opens
    // every Ogg page, and the size is compared with the 160,044 bytes of the ten-second original.
    if (attachment["transcodedContentType"] == "audio/ogg") {
        EXPECT_EQ(rendition.body.substr(0, 4), "OggS");
        EXPECT_LT(rendition.body.size(), wav_bytes(80000).size());
    }
}

} // namespace
} // namespace quorvel::test
