#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Minimal is for tests only: the same algorithm at the lowest cost.
enum class PasswordCost { Interactive, Minimal };

// Argon2id password hashes in libsodium's encoded string form. Safe to use from
// several threads at once; at interactive cost each call takes tens of
// milliseconds, so request handlers run it on the workers.
class PasswordHasher {
  public:
    explicit PasswordHasher(PasswordCost cost) : m_cost(cost) {}
    std::optional<std::string> hash(std::string_view password) const;
    bool verify(const std::string& encoded, std::string_view password) const;
    // Spends the time of one verification, so that an unknown e-mail answers as
    // slowly as a wrong password.
    void burn(std::string_view password) const;

  private:
    PasswordCost m_cost;
    mutable std::once_flag m_dummy_once;
    mutable std::string m_dummy;
};

inline constexpr std::size_t kMinPasswordLength = 6;
inline constexpr std::size_t kMaxPasswordLength = 1024;

} // namespace quorvel
