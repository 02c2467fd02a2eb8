/*
 * Wraps libsodium's Argon2id string functions, with the cost chosen once per hasher.
 */
#include "common/passwords.h"

#include <sodium.h>

namespace quorvel {

std::optional<std::string> PasswordHasher::hash(std::string_view password) const {
    char out[crypto_pwhash_STRBYTES];
    unsigned long long ops = m_cost == PasswordCost::Minimal ? crypto_pwhash_argon2id_OPSLIMIT_MIN
                                                             : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    std::size_t mem = m_cost == PasswordCost::Minimal ? crypto_pwhash_argon2id_MEMLIMIT_MIN
                                                      : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    // Fails mainly when the memory for the chosen cost cannot be allocated, so callers must handle
    // an empty result.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::nullopt;
    return std::string(out);
}

// Salt and cost are read from the encoded string, so hashes made at another cost still verify.
bool PasswordHasher::verify(const std::string& encoded, std::string_view password) const {
    return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
}

void PasswordHasher::burn(std::string_view password) const {
    // Hashed at this hasher's own cost, so checking against it takes as long as a real check.
    std::call_once(m_dummy_once, [this] { m_dummy = hash("not a password").value_or(""); });
    if (!m_dummy.empty())
        verify(m_dummy, password);
}

} // namespace quorvel
