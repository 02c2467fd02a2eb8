/*
 * Turns message HTML into plain text plus a list of mentioned ids, and cuts plain text down to a
 * length. read_message_html parses with libxml2 and hands the root to walk, which goes through the
 * tree depth first and appends to one MessageContent, so text and ids come out in document order.
 */
#include "chat/html_text.h"

#include "common/json_util.h"

#include <algorithm>
#include <cstring>
#include <glib.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <memory>
#include <mutex>

namespace quorvel {

namespace {

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// br and hr hold no text but count as blocks, so walk turns them into a line break.
bool is_block(const xmlNode* node) {
    static const char* const blocks[] = {"p",  "div", "li", "ul", "ol", "pre", "blockquote", "h1",
                                         "h2", "h3",  "h4", "h5", "h6", "br",  "tr",         "hr"};
    const char* name = reinterpret_cast<const char*>(node->name);
    return std::any_of(std::begin(blocks), std::end(blocks),
                       [&](const char* b) { return g_ascii_strcasecmp(name, b) == 0; });
}

std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    // xmlGetProp returns an allocated copy that the caller must free; a missing attribute gives
    // null and reads as empty.
    xmlFree(value);
    return out;
}

void walk(xmlNode* node, MessageContent& out) {
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            out.plain_text += reinterpret_cast<const char*>(node->content);
            continue;
        }
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const char* name = reinterpret_cast<const char*>(node->name);
        // Skipped before the recursion, so the code inside never reaches the plain text.
        if (g_ascii_strcasecmp(name, "script") == 0 || g_ascii_strcasecmp(name, "style") == 0)
            continue;
        if (g_ascii_strcasecmp(name, "span") == 0 && attribute(node, "data-type") == "mention") {
            std::string id = attribute(node, "data-id");
            if (!id.empty() &&
                std::find(out.mention_ids.begin(), out.mention_ids.end(), id) == out.mention_ids.end())
                out.mention_ids.push_back(id);
        }
        bool block = is_block(node);
        // Checking the last character keeps nested or adjacent blocks from stacking newlines:
        // "<p>a</p><p>b</p>" gives "a\nb\n", and the final trim drops the last one.
        if (block && !out.plain_text.empty() && out.plain_text.back() != '\n')
            out.plain_text += '\n';
        walk(node->children, out);
        if (block && !out.plain_text.empty() && out.plain_text.back() != '\n')
            out.plain_text += '\n';
    }
}

} // namespace

MessageContent read_message_html(std::string_view html) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    MessageContent out;
    if (html.empty())
        return out;
    // A wrapper keeps a leading text node inside the body the parser builds.
    std::string wrapped = "<div>" + std::string(html) + "</div>";
    // Owned by a unique_ptr so that the tree is freed even if walk throws while appending.
    std::unique_ptr<xmlDoc, DocDeleter> doc(
        htmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    if (doc)
        walk(xmlDocGetRootElement(doc.get()), out);
    out.plain_text = trim(out.plain_text);
    return out;
}

std::string shorten(std::string_view text, std::size_t max_chars) {
    std::string flat;
    for (char c : text)
        flat += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    if (utf8_length(flat) <= max_chars)
        return flat;
    std::size_t count = 0, i = 0;
    for (; i < flat.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only lead bytes count and the cut
        // never splits one. With max_chars 2, "héllo" stops at the first l and gives "hé…".
        if ((static_cast<unsigned char>(flat[i]) & 0xC0) != 0x80 && count++ == max_chars)
            break;
    }
    return trim(flat.substr(0, i)) + "…";
}

} // namespace quorvel
