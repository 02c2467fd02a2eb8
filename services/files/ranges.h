#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// What a Range header asks of a file of `size` bytes: the whole file (no header
// we honour, or several ranges, which players never need), one part of it, or
// nothing it has (416).
struct RangeAnswer {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::size_t first = 0; // for a part: its first and last byte, both inside the file
    std::size_t last = 0;
};

// Reads "bytes=a-b", "bytes=a-" or "bytes=-n". Positions past the end are clamped
// to it, however many digits they have.
RangeAnswer parse_range(std::string_view header, std::size_t size);

} // namespace quorvel
