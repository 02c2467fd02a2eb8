#pragma once

#include "common/context.h"

#include <cstdint>
#include <string>

namespace quorvel {

// Stores a post of `org_id` written by `author_id` at `at` (ms); returns its id.
std::string insert_post(ServiceContext& ctx, const std::string& org_id, const std::string& author_id,
                        const std::string& title, const std::string& content, std::int64_t at);
// Stores a comment on `post_id` written at `at` (ms); returns its id.
std::string insert_post_comment(ServiceContext& ctx, const std::string& post_id, const std::string& author_id,
                                const std::string& content, std::int64_t at);

} // namespace quorvel
