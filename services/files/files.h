#pragma once

#include "common/channel_store.h"
#include "common/context.h"
#include "common/http.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Uploaded files: stored under a random key, served by the CDN listener, listed by
// the core service, attached to messages and replies by the chat service.

// What the file features work with: the shared context, the channels an upload may
// go to, and the CDN origin that file addresses start with (set once the CDN listens).
struct FileContext {
    ServiceContext& base;
    ChannelStore& channels;
    std::function<std::string()> cdn_base = {};
    // Whether a board card exists in a workspace; the boards live with the chat service.
    std::function<bool(const std::string& org_id, const std::string& card_id)> card_exists = {};
    std::map<std::string, std::size_t> uploads_in_progress = {}; // by user id
};

// One person's uploads at once; more answer 429 with Retry-After until one has finished.
inline constexpr std::size_t kMaxUploadsAtOnce = 4;
inline constexpr std::int64_t kUploadRetryAfterSeconds = 5;
// Room in an upload's body for the fields beside the file.
inline constexpr std::size_t kUploadFieldsLimit = 64 * 1024;

// POST /upload (its body read as it arrives) and GET /files on the core router,
// GET /{key...} on the CDN router.
void add_file_routes(Router& core, Router& cdn, FileContext& files);
// Drops the stored pieces of uploads a stop cut off (at start, before any upload runs).
void forget_unfinished_uploads(FileContext& files);

// Stores a file as if uploaded (the demo seed) and starts its rendition; answers its id.
std::string store_file(FileContext& files, const std::string& org_id, const std::string& user_id,
                       const std::string& target_type, const std::string& target_id, const std::string& name,
                       const std::string& content_type, const std::string& data);

// The attachment records for `ids` sent with a message or reply to `channel`, as
// JSON text. Only the sender's own uploads for that channel, not yet sent, are
// accepted; any other id answers 400.
std::string attachments_for(FileContext& files, const Session& session, const ChannelRow& channel,
                            const std::optional<std::vector<std::string>>& ids);
// Records that the files now belong to the stored message (or reply, with its parent).
void bind_attachments(FileContext& files, const std::optional<std::vector<std::string>>& ids,
                      std::int64_t message_id, std::optional<std::int64_t> reply_id);
// An attachment's record: the upload answer's fields, with the rendition's once known.
nlohmann::json attachment_record(FileContext& files, const std::string& file_id);

// Base64 of `bytes` bytes: the JSON body of an upload must fit this and its fields.
inline std::size_t base64_length(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

} // namespace quorvel
