/*
 * Turns a millisecond count since the epoch into UTC text, whatever the local time zone.
 */
#include "common/time_util.h"

#include <cstdio>
#include <ctime>

namespace quorvel {

std::string iso8601(std::int64_t ms_since_epoch) {
    std::time_t seconds = static_cast<std::time_t>(ms_since_epoch / 1000);
    int ms = static_cast<int>(ms_since_epoch % 1000);
    if (ms < 0) {
        // Division truncates toward zero, so -1 gives second 0 and -1 ms; borrowing a second makes
        // that 23:59:59.999 of the day before.
        ms += 1000;
        --seconds;
    }
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return out;
}

} // namespace quorvel
