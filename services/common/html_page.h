#pragma once

#include "common/http.h"

#include <string>
#include <string_view>

namespace quorvel {

// Escapes text for use inside HTML.
std::string escape_html(std::string_view text);
// A plain page the services show in the app's window (checkout, authorisation): no
// script may run, nobody may frame it, and it is never cached. `content` is HTML the
// caller built with escaped values; `extra_css` adds rules to the shared look.
Response plain_page(int status, std::string_view title, const std::string& content,
                    std::string_view extra_css = "");

} // namespace quorvel
