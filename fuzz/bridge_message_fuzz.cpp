// The bridge's reader of page messages: whatever a page sends, what it accepts is an
// object command with object arguments, shallow enough to copy and print.
#include "host/bridge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = quorvel::parse_bridge_message(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message.ok())
        return 0;
    if (!message.value().args.is_object())
        std::abort();
    // What a handler does with its arguments: copy them and write them out.
    quorvel::Json copy = message.value().args;
    (void)copy.dump();
    return 0;
}
