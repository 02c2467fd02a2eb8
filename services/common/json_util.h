#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

using nlohmann::json;

std::string trim(std::string_view text);
// Parses one whole JSON text; discarded when malformed or when anything but
// whitespace follows the value (nlohmann's parser alone stops at a NUL byte).
json parse_json_text(std::string_view text);
std::string to_lower_ascii(std::string_view text);
// Counts code points, so that limits match what a user sees.
std::size_t utf8_length(std::string_view text);

// Field readers for request bodies. A field of the wrong type ends the request
// with 400 and a message naming the field; absent and null count as missing.
std::optional<std::string> optional_string(const json& body, const char* name);
// Present, a string and not blank; returned as sent (not trimmed).
std::string required_string(const json& body, const char* name);
std::optional<bool> optional_bool(const json& body, const char* name);
std::optional<double> optional_number(const json& body, const char* name);
std::optional<std::vector<std::string>> optional_string_list(const json& body, const char* name);
// Rejects text longer than `max_chars` code points, and any NUL (names end there in C).
void check_length(std::string_view value, const char* name, std::size_t max_chars);

// Ids arrive as numbers or decimal strings: the id as text, "" for anything else.
std::string id_text(const json& value);
// A message id sent as a number or a base-10 string; nothing when neither.
std::optional<std::int64_t> parse_positive_id(const json& value);
std::optional<std::int64_t> parse_positive_id(std::string_view text);

} // namespace quorvel
