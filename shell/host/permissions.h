#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A set of commands granted to a set of windows. The permission set is data:
// the bridge checks it for every call, together with the page's origin.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::set<std::string, std::less<>> commands; // full names: "plugin:<service>|<command>"
};

class PermissionSet {
  public:
    explicit PermissionSet(std::vector<Capability> capabilities) : m_capabilities(std::move(capabilities)) {}

    bool allows(std::string_view window, std::string_view command) const;
    std::vector<std::string> commands_for(std::string_view window) const;
    const std::vector<Capability>& capabilities() const { return m_capabilities; }

    // The one capability of the application's window.
    static PermissionSet application_default();

  private:
    std::vector<Capability> m_capabilities;
};

std::string command_name(std::string_view service, std::string_view command);

} // namespace quorvel
