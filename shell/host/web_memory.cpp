/*
 * Builds the web process's memory-pressure settings and sets the view's drawing policy, both from
 * fixed values.
 */
#include "web_memory.h"

namespace quorvel {
// The caller owns the result and must free it. With a limit of 400 MiB, the shares 0.5 and 0.7 put
// the thresholds at 200 and 280 MiB.
WebKitMemoryPressureSettings* new_web_memory_pressure_settings() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    // The strict threshold first: the conservative one must stay below it.
    webkit_memory_pressure_settings_set_strict_threshold(pressure, kStrictMemoryShare);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, kConservativeMemoryShare);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    return pressure;
}

void apply_web_memory_settings(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

} // namespace quorvel
