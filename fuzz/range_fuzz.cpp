// The CDN's Range header parser: whatever the header, a part it answers lies inside the
// file, for empty, short and huge files alike.
#include "files/ranges.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view header(reinterpret_cast<const char*>(data), size);
    for (std::size_t file_size : {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{1} << 40}) {
        quorvel::RangeAnswer answer = quorvel::parse_range(header, file_size);
        if (answer.kind == quorvel::RangeAnswer::Kind::Part &&
            (answer.first > answer.last || answer.last >= file_size))
            std::abort();
    }
    return 0;
}
