// Attachments named by messages and replies.
#include "chat/routes.h"

namespace quorvel {

std::string attachments_for(ChatContext&, const Session&,
                            const std::optional<std::vector<std::string>>& ids) {
    // Nothing can be uploaded yet, so every id is unknown.
    if (ids && !ids->empty())
        fail(bad_request("Unknown attachment"));
    return "[]";
}

} // namespace quorvel
