/*
 * Implements the answer-once rule behind Invocation and a helper for reading text arguments.
 * Copies of an Invocation share one State, whose first completion wins.
 */
#include "command.h"

namespace quorvel {

Invocation::Invocation(Json args, HostContext* host, Completion completion)
    : m_state(std::make_shared<State>()) {
    m_state->args = std::move(args);
    m_state->host = host;
    m_state->completion = std::move(completion);
}

void Invocation::State::complete(Result<Json> result) {
    Completion callback;
    {
        std::lock_guard guard(lock);
        if (done)
            return;
        done = true;
        // Taken under the lock but called after its release, so a callback that answers again
        // returns early instead of deadlocking.
        callback = std::move(completion);
    }
    if (callback)
        callback(std::move(result));
}

// Runs when the last copy goes, so no lock is needed.
Invocation::State::~State() {
    if (!done && completion)
        completion(Result<Json>(Error{"The command ended without an answer"}));
}

Result<std::string> string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null())
        return Error{std::string("missing required argument '") + key + "'"};
    if (!it->is_string())
        return Error{std::string("argument '") + key + "' must be a string"};
    return it->get<std::string>();
}

} // namespace quorvel
