/*
 * Builds one guarded JavaScript call, which does nothing while the bridge object is absent.
 */
#include "page.h"

namespace quorvel {

std::string callback_script(std::uint64_t callback_id, const Json& payload) {
    // Invalid UTF-8 is replaced, where dump would throw by default.
    return "window.__QUORVEL_HOST_INTERNALS__&&window.__QUORVEL_HOST_INTERNALS__.run(" +
           std::to_string(callback_id) + "," + payload.dump(-1, ' ', false, Json::error_handler_t::replace) +
           ")";
}

} // namespace quorvel
