#pragma once

#include "cpp/result.h"
#include "json.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {

class HostContext;

// Where a command's handler runs. Handlers that may block (devices, files,
// processes) run on a worker thread so the page's thread never waits.
enum class Threading { Main, Worker };

// One call of a native command. The answer may be given from any thread and is
// delivered to the page on the main thread. A call that is dropped without an
// answer rejects, so no page promise is left pending forever.
class Invocation {
  public:
    using Completion = std::function<void(Result<Json>)>;

    Invocation(Json args, HostContext* host, Completion completion);

    const Json& args() const { return m_state->args; }
    HostContext& host() const { return *m_state->host; }

    void resolve(Json value) const { m_state->complete(Result<Json>(std::move(value))); }
    void reject(std::string message) const { m_state->complete(Result<Json>(Error{std::move(message)})); }
    void finish(Result<Json> result) const { m_state->complete(std::move(result)); }

  private:
    struct State {
        Json args;
        HostContext* host = nullptr;
        Completion completion;
        std::mutex lock;
        bool done = false;
        void complete(Result<Json> result);
        ~State();
    };
    std::shared_ptr<State> m_state;
};

struct CommandSpec {
    std::string name; // the command part of "plugin:<service>|<name>"
    Threading threading = Threading::Main;
    std::function<void(const Invocation&)> handler;
};

// Reads a required text argument; missing or mistyped arguments name the key.
Result<std::string> string_arg(const Json& args, const char* key);

} // namespace quorvel
