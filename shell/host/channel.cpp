/*
 * Turns a page's channel argument into an object that posts numbered messages to that page. Copies
 * of a Channel share one State, and so one counter and one ended flag. Each message is numbered
 * under the lock, then delivered on the main thread.
 */
#include "channel.h"

#include "main_thread.h"

#include <charconv>

namespace quorvel {

Result<Channel> Channel::from_argument(const Json& argument, std::weak_ptr<PageSink> sink) {
    if (!argument.is_string())
        return Error{"expected a channel argument"};
    const std::string text = argument.get<std::string>();
    if (text.rfind(kChannelPrefix, 0) != 0)
        return Error{"expected a channel argument"};
    std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
    // "__CHANNEL__:7" gives id 7. "7x" stops early, and a sign or a value beyond 64 bits also
    // fails.
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return Error{"invalid channel id"};
    auto state = std::make_shared<State>();
    state->id = id;
    state->sink = std::move(sink);
    return Channel(std::move(state));
}

void Channel::post(Json payload, bool closing) const {
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->ended)
            return;
        // Two sends and an end get indexes 0, 1 and 2; later posts are dropped.
        payload["index"] = m_state->next_index++;
        m_state->ended = closing;
    }
    run_on_main([state = m_state, payload = std::move(payload)] {
        // If the page is gone by now, the message is discarded.
        if (auto sink = state->sink.lock())
            sink->deliver(state->id, payload);
    });
}

void Channel::send(Json message) const {
    post(Json{{"message", std::move(message)}}, false);
}

void Channel::end() const {
    post(Json{{"end", true}}, true);
}

} // namespace quorvel
