// The chunked body decoder: the same bytes decoded at once and in pieces, with the data
// taken out between steps as the listener does for a streaming route, give the same
// data, stop at the same place for the same reason, and never more data than the limit.
#include "common/http_parse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kBodyLimit = 256;

void check(bool holds) {
    if (!holds)
        std::abort();
}

struct Decoded {
    quorvel::ParseState state = quorvel::ParseState::Incomplete;
    std::size_t consumed = 0;
    std::string data;
    int status = 0;
};

// Feeds `input` as it would arrive `piece` bytes at a time; what a step leaves unconsumed
// stays at the front of the next one.
Decoded decode(std::string_view input, std::size_t piece) {
    quorvel::ChunkedDecoder decoder(kBodyLimit);
    Decoded out;
    std::string taken;
    std::size_t arrived = 0;
    while (true) {
        arrived = std::min(arrived + piece, input.size());
        auto step = decoder.feed(input.substr(out.consumed, arrived - out.consumed), taken);
        check(step.consumed <= arrived - out.consumed);
        out.consumed += step.consumed;
        out.data += taken;
        taken.clear();
        out.state = step.state;
        if (step.state == quorvel::ParseState::Failed)
            out.status = decoder.error().status;
        if (step.state != quorvel::ParseState::Incomplete || arrived == input.size())
            return out;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Decoded whole = decode(input, input.size() + 1);
    check(whole.data.size() <= kBodyLimit);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{61}}) {
        Decoded pieces = decode(input, piece);
        check(pieces.state == whole.state && pieces.status == whole.status);
        check(pieces.consumed == whole.consumed && pieces.data == whole.data);
    }
    return 0;
}
