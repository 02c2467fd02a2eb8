// The HTTP reader: a request read at once and its head scanned as it arrives in pieces
// (resuming each scan, as the listener does) agree on where the head ends or why it is
// refused, and what is read stays inside the input and the limits.
#include "common/http_parse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

constexpr std::size_t kBodyLimit = 64;

void check(bool holds) {
    if (!holds)
        std::abort();
}

// The head scanned as `input` arrives `piece` bytes at a time.
quorvel::HeadScan scan_in_pieces(std::string_view input, std::size_t piece) {
    std::optional<quorvel::HeadScan> resume;
    quorvel::HeadScan scan;
    std::size_t arrived = 0;
    do {
        arrived = std::min(arrived + piece, input.size());
        scan = quorvel::scan_head(input.substr(0, arrived), {}, resume ? &*resume : nullptr);
        resume = scan;
    } while (scan.state == quorvel::ParseState::Incomplete && arrived < input.size());
    return scan;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    quorvel::ParsedRequest request = quorvel::parse_request(input, kBodyLimit);
    if (request.state == quorvel::ParseState::Complete) {
        check(request.consumed <= input.size());
        check(request.body.size() <= kBodyLimit);
        check(!request.head.method.empty() && !request.head.target.empty() && request.head.target[0] == '/');
    }
    if (request.state == quorvel::ParseState::Failed)
        check(request.error.status >= 400 && request.error.status < 600 && !request.error.message.empty());

    quorvel::HeadScan whole = quorvel::scan_head(input);
    if (whole.state == quorvel::ParseState::Complete)
        check(whole.start < whole.end && whole.end <= input.size());
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{61}}) {
        // Long inputs (the limits' cases) in larger pieces only, to keep the runs quick.
        if (piece < 7 && input.size() > 4096)
            continue;
        quorvel::HeadScan pieces = scan_in_pieces(input, piece);
        check(pieces.state == whole.state);
        if (whole.state == quorvel::ParseState::Complete)
            check(pieces.start == whole.start && pieces.end == whole.end);
        if (whole.state == quorvel::ParseState::Failed)
            check(pieces.error.status == whole.error.status);
    }
    return 0;
}
