#pragma once

#include <string_view>

// The scripts injected into the page, embedded from their .js files at build time.
namespace quorvel::scripts {
extern const std::string_view bridge;
extern const std::string_view external_links;
extern const std::string_view notification;
} // namespace quorvel::scripts
