#pragma once

#include "cpp/result.h"

#include <filesystem>
#include <string_view>

namespace quorvel {

// Puts `image` in place of the executable at `target`: the bytes go to a new
// file in the same folder with the executable's mode, are synced, and only then
// renamed over it, so a failure at any step leaves the old build as it was.
Result<void> replace_executable(const std::filesystem::path& target, std::string_view image);

} // namespace quorvel
