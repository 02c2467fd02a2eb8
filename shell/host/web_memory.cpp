#include "web_memory.h"

namespace quorvel {
namespace {
// The web process frees caches and collects garbage once it passes a share of this limit,
// instead of growing until the system runs short.
constexpr guint kWebProcessMemoryLimitMiB = 400;
// The engine reads its own size this often (its default is 30 s, long enough for a scroll
// through a long history to pass the strict threshold unnoticed).
constexpr double kMemoryPollSeconds = 5.0;
} // namespace

WebKitMemoryPressureSettings* new_web_memory_pressure_settings() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    // The strict threshold first: the conservative one must stay below it.
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.7);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    return pressure;
}

void apply_web_memory_settings(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

} // namespace quorvel
