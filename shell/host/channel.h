#pragma once

#include "cpp/result.h"
#include "json.h"
#include "page.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace quorvel {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The shell's end of a progress channel. Messages carry increasing indexes so
// the page can restore their order; `end` sends the closing index. Safe to use
// from any thread.
class Channel {
  public:
    // Parses the "__CHANNEL__:<id>" argument a page passes for a channel.
    static Result<Channel> from_argument(const Json& argument, std::weak_ptr<PageSink> sink);

    void send(Json message) const;
    void end() const;
    std::uint64_t id() const { return m_state->id; }

  private:
    struct State {
        std::uint64_t id = 0;
        std::weak_ptr<PageSink> sink;
        std::mutex lock;
        std::uint64_t next_index = 0;
        bool ended = false;
    };
    explicit Channel(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void post(Json payload, bool closing) const;
    std::shared_ptr<State> m_state;
};

} // namespace quorvel
