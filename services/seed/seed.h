#pragma once

#include "chat/routes.h"
#include "common/api_error.h"

namespace quorvel {

// Adds the demo workspace once; later starts with --seed demo change nothing.
Status seed_demo(ChatContext& chat);

// The demo seed document (embedded at build time).
extern const char* const kDemoSeed;

} // namespace quorvel
