#pragma once

#include <string>

namespace quorvel {

// The only schemes the shell hands to the desktop's default handler:
// web, mail and phone addresses. Never files or programs.
bool is_openable_url(const std::string& url);

// The address without its query and fragment, for the log: they may carry secrets
// (an invitation link's token).
std::string loggable_url(const std::string& url);

} // namespace quorvel
