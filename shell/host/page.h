#pragma once

#include "json.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {

// Where the shell delivers callbacks into the page (channel messages, events).
// Implemented by the window; calls happen on the main thread only.
class PageSink {
  public:
    virtual ~PageSink() = default;
    // Runs the page callback registered under `callback_id` with `payload`.
    virtual void deliver(std::uint64_t callback_id, const Json& payload) = 0;
};

// The script that calls a page callback, as the injected bridge defines it.
std::string callback_script(std::uint64_t callback_id, const Json& payload);

} // namespace quorvel
