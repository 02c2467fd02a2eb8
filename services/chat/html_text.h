#pragma once

#include <cstddef>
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
// Shortens plain text to at most `max_chars` code points, adding "…" when cut.
std::string shorten(std::string_view text, std::size_t max_chars);

} // namespace quorvel
