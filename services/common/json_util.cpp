/*
 * Text helpers and typed readers for JSON request bodies. The optional readers look a field up
 * through one helper that treats absent and null alike, then check its type and either return a
 * copy or fail with a message naming the field. The required reader builds on the optional one.
 * Message ids take a separate route that reports bad input as nothing instead of failing.
 */
#include "common/json_util.h"

#include "common/api_error.h"

#include <charconv>
#include <cmath>

namespace quorvel {

std::string trim(std::string_view text) {
    const char* spaces = " \t\r\n\f\v";
    std::size_t start = text.find_first_not_of(spaces);
    if (start == std::string_view::npos)
        return {};
    std::size_t end = text.find_last_not_of(spaces);
    return std::string(text.substr(start, end - start + 1));
}

json parse_json_text(std::string_view text) {
    // A raw NUL is never part of JSON text (inside strings it is escaped), but the
    // parser takes it for the end of the input and ignores what follows.
    if (text.find('\0') != std::string_view::npos)
        return json(json::value_t::discarded);
    // With exceptions off, malformed text comes back as a discarded value, the same result as for
    // a NUL above.
    return json::parse(text, nullptr, false);
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx): "é" is C3 A9 and counts as 1. The
// text is not checked for being valid UTF-8.
std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

// The pointer refers into `body`, so it holds only while the body lives unchanged. A body that is
// not an object reads as having no fields.
static const json* field(const json& body, const char* name) {
    if (!body.is_object())
        return nullptr;
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<std::string> optional_string(const json& body, const char* name) {
    const json* value = field(body, name);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        fail(bad_request(std::string(name) + " must be a string"));
    return value->get<std::string>();
}

std::string required_string(const json& body, const char* name) {
    auto value = optional_string(body, name);
    // Trimming serves the blank test only; the caller gets the value with its spaces.
    if (!value || trim(*value).empty())
        fail(bad_request(std::string(name) + " is required"));
    return *value;
}

std::optional<bool> optional_bool(const json& body, const char* name) {
    const json* value = field(body, name);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        fail(bad_request(std::string(name) + " must be true or false"));
    return value->get<bool>();
}

std::optional<double> optional_number(const json& body, const char* name) {
    const json* value = field(body, name);
    if (!value)
        return std::nullopt;
    if (!value->is_number() || !std::isfinite(value->get<double>()))
        fail(bad_request(std::string(name) + " must be a number"));
    return value->get<double>();
}

std::optional<std::vector<std::string>> optional_string_list(const json& body, const char* name) {
    const json* value = field(body, name);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        fail(bad_request(std::string(name) + " must be a list"));
    // An empty array gives an empty list, which callers can tell from a missing field. One item of
    // another type rejects the whole list.
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string())
            fail(bad_request(std::string(name) + " must be a list of strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

void check_length(std::string_view value, const char* name, std::size_t max_chars) {
    if (value.find('\0') != std::string_view::npos)
        fail(bad_request(std::string(name) + " must not contain NUL characters"));
    if (utf8_length(value) > max_chars)
        fail(
            bad_request(std::string(name) + " must be at most " + std::to_string(max_chars) + " characters"));
}

std::string id_text(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<std::int64_t>());
    // Fractional numbers keep their JSON spelling, so 5.0 becomes "5.0" and not "5".
    if (value.is_number())
        return value.dump();
    return "";
}

std::optional<std::int64_t> parse_positive_id(std::string_view text) {
    // 18 digits always fit in 63 bits, so the length check rules out overflow before parsing.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so "12a" parses as 12 but ends early
    // and is refused. "-5" parses whole and falls to the sign check; "007" gives 7.
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_positive_id(const json& value) {
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        return v > 0 ? std::optional<std::int64_t>(v) : std::nullopt;
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // Whole floats count as ids: 42.0 gives 42, 42.5 nothing. Below 1e15 a double holds each
        // integer exactly, so the cast loses nothing.
        if (d > 0 && d < 1e15 && std::floor(d) == d)
            return static_cast<std::int64_t>(d);
        return std::nullopt;
    }
    if (value.is_string())
        return parse_positive_id(std::string_view(value.get_ref<const std::string&>()));
    return std::nullopt;
}

} // namespace quorvel
