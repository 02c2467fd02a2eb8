#pragma once

#include "chat/channel_store.h"
#include "chat/presence.h"
#include "common/context.h"
#include "common/http.h"

namespace quorvel {

// What the chat features work with beyond the shared context.
struct ChatContext {
    ServiceContext& base;
    ChannelStore& channels;
    Presence& presence;
};

} // namespace quorvel
