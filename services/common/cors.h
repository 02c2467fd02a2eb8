#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The shell's page origin; its requests and sockets carry it.
inline constexpr const char* kShellOrigin = "quorvel://localhost";

// Which page origins may call the services from a browser. A pattern is an exact
// origin or one ending in ":*", which stands for any port (or none).
class OriginPolicy {
  public:
    OriginPolicy() = default;
    explicit OriginPolicy(std::vector<std::string> patterns);
    // The shell origin and loopback development servers, plus `extra`.
    static OriginPolicy with_defaults(const std::vector<std::string>& extra);

    bool allows(std::string_view origin) const;
    const std::vector<std::string>& patterns() const { return m_patterns; }

  private:
    std::vector<std::string> m_patterns;
};

// `url` when it is an address on one of the client's own origins (the shell's page
// or an allowed browser origin), so that a stand-in provider page never sends the
// window elsewhere.
std::optional<std::string> client_return_url(const std::vector<std::string>& allowed_origins,
                                             std::string_view url);

} // namespace quorvel
