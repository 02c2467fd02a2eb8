#pragma once

#include "command.h"
#include "cpp/result.h"

#include <string>
#include <vector>

namespace quorvel {

class HostContext;

// A native service. It declares its commands once; the bridge exposes them as
// "plugin:<name>|<command>" to pages the permission set allows.
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    virtual std::vector<CommandSpec> commands() = 0;
    // Runs when the application is built, in registration order.
    virtual Result<void> initialize(HostContext&) { return {}; }
    // Scripts injected into the page before any page script runs.
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // Runs once when the event loop has ended.
    virtual void shutdown() {}
};

} // namespace quorvel
