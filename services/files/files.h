#pragma once

#include "chat/routes.h"

#include <cstddef>
#include <string>

namespace quorvel {

// Uploaded files: stored under a random key, served by the CDN listener, listed by
// the core service, attached to messages and replies by the chat service.

// POST /upload and GET /files on the core router, GET /{key...} on the CDN router.
void add_file_routes(Router& core, Router& cdn, ChatContext& chat);

// Stores a file as if uploaded (the demo seed) and starts its rendition; answers its id.
std::string store_file(ChatContext& chat, const std::string& org_id, const std::string& user_id,
                       const std::string& target_type, const std::string& target_id, const std::string& name,
                       const std::string& content_type, const std::string& data);

// Base64 of `bytes` bytes: the JSON body of an upload must fit this and its fields.
inline std::size_t base64_length(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

} // namespace quorvel
