#pragma once

#include "assets/asset_table.h"

#include <filesystem>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace quorvel {

// Answers the private asset scheme from the embedded table, every answer with the page policy.
void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, const AssetTable& table,
                           const std::optional<std::string>& policy);

// Answers the file scheme with files inside `allowed_dir` only, for pages of
// `page_origin` (the answer carries the CORS header that lets them read it).
void register_file_scheme(WebKitWebContext* context, const std::string& scheme,
                          const std::filesystem::path& allowed_dir, const std::string& page_origin);

// Resolves a file address's path (percent-decoded, symlinks and ".." followed)
// and yields it only when it lies inside `allowed_dir`.
Result<std::filesystem::path> resolve_served_file(std::string_view request_path,
                                                  const std::filesystem::path& allowed_dir);

} // namespace quorvel
