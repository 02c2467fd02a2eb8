#pragma once

#include "host/plugin.h"

#include <memory>

namespace quorvel {

// Configures the shell's log: Debug level to standard output, a rotating file
// in the per-user log folder and the web view. Pages get no logging command.
std::unique_ptr<Plugin> make_logging_plugin();

inline constexpr const char* kLogEvent = "log://log";
inline constexpr const char* kLogFileName = "Quorvel.log";
inline constexpr std::uintmax_t kLogFileLimit = 5 * 1024 * 1024;
inline constexpr int kLogFilesKept = 3;

} // namespace quorvel
