#pragma once

#include "cpp/result.h"
#include "host/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// What the update feed offers for this build's platform.
struct UpdateOffer {
    std::string version;
    std::string date; // the feed's pub_date
    std::string body; // the feed's notes
    std::string url;
    std::string signature;
    Json raw;
};

// The feed address with {{current_version}} and {{target}} filled in (their
// percent-encoded forms too).
std::string feed_url(std::string_view endpoint, std::string_view current_version, std::string_view target);

// The platform key of this build inside a feed's `platforms` object ("linux-x86_64").
std::string platform_key(std::string_view target, std::string_view arch);

// Reads the feed's answer: nothing when it offers no newer build (204, or a
// version that is not newer than `current_version`).
Result<std::optional<UpdateOffer>> parse_feed_answer(int status, std::string_view body,
                                                     std::string_view current_version,
                                                     std::string_view platform);

// Semantic-version order: negative, zero or positive; nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Updates travel only over https, or plain http to this machine (a local release).
bool is_allowed_update_url(std::string_view url);

} // namespace quorvel
