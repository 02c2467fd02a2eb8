#pragma once

#include <string>

namespace quorvel {

// The only schemes the shell hands to the desktop's default handler:
// web, mail and phone addresses. Never files or programs.
bool is_openable_url(const std::string& url);

} // namespace quorvel
