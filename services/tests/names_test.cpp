// Names people give (their own, files, workspaces, channels, boards, lists, cards):
// nothing hidden in one can disguise it or reorder the text shown around it.
#include "chat_support.h"
#include "common/text.h"

#include <glib.h>

namespace quorvel::test {
namespace {

// U+202E right-to-left override, U+2066 left-to-right isolate, U+2069 pop isolate,
// U+200F right-to-left mark, U+0085 next line (C1), U+FEFF byte-order mark.
constexpr const char* kRlo = "\xE2\x80\xAE";
constexpr const char* kLri = "\xE2\x81\xA6";
constexpr const char* kPdi = "\xE2\x81\xA9";
constexpr const char* kRlm = "\xE2\x80\x8F";
constexpr const char* kNel = "\xC2\x85";
constexpr const char* kBom = "\xEF\xBB\xBF";

TEST(NameText, HiddenControlsAreRemovedAndWhatIsSeenStays) {
    // The joiner (U+200D) is invisible too, yet it must stay, because removing it would split the
    // one picture into a man and a woman side by side. The case {family, family} holds this.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"; // man, joiner, woman
    // Each pair is raw text and the cleaned text expected. Direction marks, C0 and C1 controls and
    // the byte-order mark vanish without a gap, while tab, newline and U+2028 separate words and
    // so become a space. A broken byte turns into U+FFFD. Literals are split after "\x01" and
    // "\xFF" because a hex escape swallows the hex digits that follow it, and "a\0b" needs its
    // length or it would end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("report") + kRlo + "gpj.exe", "reportgpj.exe"},
        {std::string(kRlo) + "Dana Reyes", "Dana Reyes"},
        {std::string(kLri) + "Sam" + kPdi + kRlm + " Okafor" + kBom, "Sam Okafor"},
        {std::string("a\x01"
                     "b\x7f"
                     "c") +
             kNel + "d",
         "abcd"},
        {std::string("a\0b", 3), "ab"},
        {"two\tword\nname", "two word name"},
        {std::string("x\xE2\x80\xA8y"), "x y"}, // a line separator
        {"  \xE2\x80\xAE  ", ""},
        {family, family},
        {"Zoë 李", "Zoë 李"},
        {"bad\xFF"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte"},
    };
    for (const auto& [raw, clean] : cases) {
        EXPECT_EQ(clean_name_text(raw), clean) << raw;
        // Cleaned text has to pass the detector as well, so the two functions must agree on the
        // kept joiner, the replacement character and the empty string.
        EXPECT_EQ(has_hidden_controls(clean), false) << clean;
    }
    // The detector also flags what cleaning would replace rather than drop, such as U+2028 and the
    // invalid byte 0xFF.
    for (const std::string& hidden :
         {std::string(kRlo), std::string("a\x1b"), std::string("\xC2\x9B"), std::string("\xE2\x80\xA8"),
          std::string("\xFF"), std::string("a\0", 2)})
        EXPECT_TRUE(has_hidden_controls(hidden)) << hidden;
}

class Names : public ChatTest {};

TEST_F(Names, EveryNamedThingIsStoredWithoutItsHiddenControls) {
    // The one space in the result is the ordinary one before "plan": the next-line control after
    // "Quarterly" is dropped, not turned into a second space.
    const std::string hostile =
        std::string(kRlo) + "Quarterly" + kNel + kLri + " plan" + kPdi + "\x01" + kBom;
    const std::string clean = "Quarterly plan";
    // Falls back to the status and body when the object is missing, so a refused request shows its
    // reason in the failed comparison, for example "(400) ..." against "Quarterly plan".
    auto field = [](const HttpAnswer& answer, const char* object, const char* name) {
        return answer.json_body.is_object() && answer.json_body.contains(object)
                   ? answer.json_body[object].value(name, "")
                   : "(" + std::to_string(answer.status) + ") " + answer.body;
    };
    // The list and card cases below need a parent that exists, so a board and a list with harmless
    // names are made first.
    std::string board_id =
        http.post(server.chat("/task-boards"), {{"name", "Plain"}}, demo1.token).json_body["board"]["id"];
    std::string list_id =
        http.post(server.chat("/task-boards/" + board_id + "/lists"), {{"name", "Plain"}}, demo1.token)
            .json_body["list"]["id"];
    // GLib allocates the encoded text, so it is copied into a std::string and then released with
    // g_free.
    gchar* data = g_base64_encode(reinterpret_cast<const guchar*>("x"), 1);
    std::string file_data = data;
    g_free(data);

    // One way of giving a name: send makes the request with that name, and object and field say
    // where the answer holds what was stored.
    struct Case {
        const char* what;
        std::function<HttpAnswer(const std::string& name)> send;
        const char* object;
        const char* field;
    };
    const Case cases[] = {
        {"display name",
         [&](const std::string& name) {
             // Both parts get the same text, so the request with nothing but hidden controls
             // leaves no usable part in either.
             return http.put(server.core("/profile"), {{"firstName", name}, {"lastName", name}}, demo3.token);
         },
         "user", "first_name"},
        {"workspace name",
         [&](const std::string& name) {
             return http.patch(server.core("/orgs/" + main_org), {{"name", name}}, demo1.token);
         },
         "org", "name"},
        {"channel name",
         [&](const std::string& name) {
             return http.post(server.chat("/channels"), {{"name", name}, {"orgId", main_org}}, demo1.token);
         },
         "channel", "name"},
        {"board name",
         [&](const std::string& name) {
             return http.post(server.chat("/task-boards"), {{"name", name}}, demo1.token);
         },
         "board", "name"},
        {"list name",
         [&](const std::string& name) {
             return http.post(server.chat("/task-boards/" + board_id + "/lists"), {{"name", name}},
                              demo1.token);
         },
         "list", "name"},
        {"card title",
         [&](const std::string& name) {
             return http.post(server.chat("/task-lists/" + list_id + "/cards"), {{"title", name}},
                              demo1.token);
         },
         "card", "title"},
        {"file name",
         [&](const std::string& name) {
             return http.post(server.core("/upload"),
                              {{"targetType", "channel"},
                               {"targetId", general},
                               {"fileName", name},
                               {"contentType", "text/plain"},
                               {"fileData", file_data}},
                              demo1.token);
         },
         "file", "name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(field(c.send(hostile), c.object, c.field), clean);
        // A name of nothing but hidden controls is no name (a file keeps a placeholder).
        auto empty = c.send(std::string(kRlo) + kBom);
        // Comparing through string_view compares the characters; a plain == on the two pointers
        // would compare addresses.
        if (std::string_view(c.what) == "file name")
            EXPECT_EQ(field(empty, c.object, c.field), "file");
        else
            EXPECT_EQ(empty.status, 400) << empty.body;
    }
}

} // namespace
} // namespace quorvel::test
