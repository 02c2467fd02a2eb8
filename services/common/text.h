#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Code points that change how text around them is shown without being seen:
// control characters (C0, DEL, C1), bidirectional embeddings, overrides, isolates
// and marks, line and paragraph separators, and invisible format characters
// (zero-width space, word joiner, byte-order mark). Joiners stay allowed: emoji
// sequences and several scripts need them.
bool is_hidden_control(char32_t c);

// A name a person gave (display, file, workspace, channel, board, list or card
// name): hidden controls removed (tabs and line breaks become blanks), invalid
// UTF-8 repaired, blanks trimmed. A name with a right-to-left override can then
// never pass for another one.
std::string clean_name_text(std::string_view text);

// True when the text holds a hidden control or is not valid UTF-8: addresses that
// are sent back (return addresses, e-mail) are refused rather than repaired.
bool has_hidden_controls(std::string_view text);

} // namespace quorvel
