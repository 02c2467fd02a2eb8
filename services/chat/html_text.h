#pragma once

#include "common/http.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What the service needs from a message's HTML, read with libxml2's HTML parser
// (never with patterns over the markup).
struct MessageContent {
    std::string plain_text;               // the visible text, blocks separated by newlines
    std::vector<std::string> mention_ids; // data-id of each mention span, in order, no repeats
};

MessageContent read_message_html(std::string_view html);
// Escapes text for use inside HTML.
std::string escape_html(std::string_view text);
// A plain page the services show in the app's window (checkout, authorisation): no
// script may run, nobody may frame it, and it is never cached. `content` is HTML the
// caller built with escaped values; `extra_css` adds rules to the shared look.
Response plain_page(int status, std::string_view title, const std::string& content,
                    std::string_view extra_css = "");
// Shortens plain text to at most `max_chars` code points, adding "…" when cut.
std::string shorten(std::string_view text, std::size_t max_chars);

} // namespace quorvel
