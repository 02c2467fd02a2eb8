/*
 * Builds complete HTML answers from a title, ready-made content and optional extra style rules.
 * The page carries its own styles inline, so it loads nothing else, and its headers restrict what
 * the browser may do with it.
 */
#include "common/html_page.h"

#include "cpp/markup_escape.h"

namespace quorvel {

std::string escape_html(std::string_view text) {
    return escape_markup(text);
}

Response plain_page(int status, std::string_view title, const std::string& content,
                    std::string_view extra_css) {
    Response out;
    out.status = status;
    out.content_type = "text/html; charset=utf-8";
    // No form-action: the pages' buttons answer with a redirect to the client, which it would block.
    out.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'");
    out.headers.emplace_back("Cache-Control", "no-store");
    out.headers.emplace_back("Referrer-Policy", "no-referrer");
    // Only the title is escaped here; `content` and `extra_css` go in unchanged. The extra rules
    // follow the shared ones, so they win at equal specificity. The inline style element depends
    // on 'unsafe-inline' in the policy above.
    out.body =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escape_html(title) +
        "</title><style>body{font-family:sans-serif;background:#f4f4f5;color:#18181b;display:flex;"
        "justify-content:center;padding-top:10vh}main{background:#fff;border-radius:12px;padding:32px;"
        "width:360px;box-shadow:0 2px 12px rgba(0,0,0,.1)}button{display:block;width:100%;margin-top:12px;"
        "padding:10px;border-radius:8px;border:1px solid #d4d4d8;font-size:15px;cursor:pointer}" +
        std::string(extra_css) + "</style></head><body><main>" + content + "</main></body></html>";
    return out;
}

} // namespace quorvel
