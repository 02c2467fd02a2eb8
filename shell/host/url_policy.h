#pragma once

#include <string>
#include <vector>

namespace quorvel {

// The only schemes the shell hands to the desktop's default handler:
// web, mail and phone addresses. Never files or programs.
bool is_openable_url(const std::string& url);

// "scheme://host[:port]" of a URI, or empty when it has none.
std::string origin_of(const std::string& uri);

// True for an address the window must never load itself: one on any of `origins`
// (the file CDN: a file opens in the system browser or downloads, so nothing it
// holds ever runs as a page in the window).
bool stays_out_of_window(const std::string& url, const std::vector<std::string>& origins);

// The address without its query and fragment, for the log: they may carry secrets
// (an invitation link's token).
std::string loggable_url(const std::string& url);

} // namespace quorvel
