#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// ISO 8601 in UTC with milliseconds, for example "2026-12-20T23:42:06.120Z".
std::string iso8601(std::int64_t ms_since_epoch);

} // namespace quorvel
