#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The workspace address part of a name: lower case, runs of anything but a-z and
// 0-9 become one "-", no "-" at either end. The client shows the same.
std::string workspace_slug(std::string_view name);
// One or more non-blank non-"@" characters, "@", more, ".", more.
bool looks_like_email(std::string_view text);
// Why a workspace name cannot be used (2 to 50 characters after trimming).
std::optional<std::string> workspace_name_problem(std::string_view name);

} // namespace quorvel
