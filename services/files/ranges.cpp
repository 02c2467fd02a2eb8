#include "files/ranges.h"

#include "common/json_util.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quorvel {

namespace {

// A position of decimal digits; a number beyond any file's size stops growing there.
std::optional<std::uint64_t> position(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    constexpr std::uint64_t kCap = UINT64_MAX / 10 - 10;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = std::min(kCap, value * 10 + static_cast<std::uint64_t>(c - '0'));
    }
    return value;
}

} // namespace

RangeAnswer parse_range(std::string_view header, std::size_t size) {
    using Kind = RangeAnswer::Kind;
    const RangeAnswer refused{Kind::Unsatisfiable};
    auto equals = header.find('=');
    if (equals == std::string_view::npos || to_lower_ascii(trim(header.substr(0, equals))) != "bytes")
        return {Kind::Whole}; // another unit: the header is ignored
    const std::string range_text = trim(header.substr(equals + 1));
    std::string_view range = range_text;
    if (range.find(',') != std::string_view::npos)
        return {Kind::Whole};
    auto dash = range.find('-');
    if (dash == std::string_view::npos || size == 0)
        return refused;
    std::string_view first_text = range.substr(0, dash), last_text = range.substr(dash + 1);
    const std::uint64_t end = size - 1;
    if (first_text.empty()) {
        auto suffix = position(last_text);
        if (!suffix || *suffix == 0)
            return refused;
        return {Kind::Part, static_cast<std::size_t>(size - std::min<std::uint64_t>(*suffix, size)),
                static_cast<std::size_t>(end)};
    }
    auto first = position(first_text);
    if (!first || *first > end)
        return refused;
    std::uint64_t last = end;
    if (!last_text.empty()) {
        auto to = position(last_text);
        if (!to || *to < *first)
            return refused;
        last = std::min(*to, end);
    }
    return {Kind::Part, static_cast<std::size_t>(*first), static_cast<std::size_t>(last)};
}

} // namespace quorvel
