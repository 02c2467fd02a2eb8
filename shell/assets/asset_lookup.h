#pragma once

#include "asset_table.h"

#include <string>
#include <string_view>

namespace quorvel {

struct AssetMatch {
    const AssetEntry* entry = nullptr; // null only when index.html itself is missing
    std::string requested;             // the decoded key that was looked up
    bool fell_back = false;            // true when index.html stands in for a missing file
};

// Turns the path of a request into a table key: one trailing "/" dropped,
// percent-decoded (invalid UTF-8 replaced), one leading "/" dropped, empty = index.html.
std::string asset_key_for_request(std::string_view request_path);

// The lookup every asset request goes through: the key, then key + ".html",
// then key + "/index.html", else index.html so client routes load the entry page.
AssetMatch lookup_asset(const AssetTable& table, std::string_view request_path);

// MIME type from the file name, and from the content when the name says nothing.
std::string mime_type_for(std::string_view path, std::span<const std::uint8_t> content);

} // namespace quorvel
