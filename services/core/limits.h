#pragma once

#include "common/throttle.h"

#include <cstdint>

namespace quorvel {

// Attempt limits of the operations that take a guessable secret without a
// session (and of the current password on a change). Chosen so that a person
// never meets them: only failures and codes count, successes are taken back.
// services/README.md lists them; keep the two in step.
namespace limits {

inline constexpr std::int64_t kMinuteMs = 60 * 1000;

// Wrong passwords at sign-in (with or without an invitation).
inline constexpr Limit kSignInPerAccount{"sign-in/account", 10, 15 * kMinuteMs};
inline constexpr Limit kSignInPerAddress{"sign-in/address", 50, 15 * kMinuteMs};
// Reset codes mailed (every request to an address counts, known or not, so that
// the answers stay the same).
inline constexpr Limit kCodesPerAccount{"reset-codes/account", 5, 60 * kMinuteMs};
inline constexpr Limit kCodesPerAddress{"reset-codes/address", 20, 60 * kMinuteMs};
// Wrong reset codes, across all codes: a fresh code does not start over. Three
// codes' worth of misses an hour, and a day's cap that keeps a patient guesser
// near one chance in a hundred a year of hitting a six-digit code.
inline constexpr Limit kCodeGuessesPerAccount{"code-guesses/account", 15, 60 * kMinuteMs};
inline constexpr Limit kCodeGuessesPerAccountDaily{"code-guesses/account/day", 30, 24 * 60 * kMinuteMs};
inline constexpr Limit kCodeGuessesPerAddress{"code-guesses/address", 30, 60 * kMinuteMs};
// Wrong current passwords on a password change (someone holding a session).
inline constexpr Limit kPasswordChecksPerUser{"current-password/user", 10, 15 * kMinuteMs};
// Invitation links that do not exist, looked up without a session.
inline constexpr Limit kInvitationLookupsPerAddress{"invitation-lookups/address", 30, 15 * kMinuteMs};
// Sign-ups (each one hashes a password and creates an account) and the e-mail and
// workspace-name checks before them, which tell something about an address.
inline constexpr Limit kSignUpsPerAccount{"sign-up/account", 5, 15 * kMinuteMs};
inline constexpr Limit kSignUpsPerAddress{"sign-up/address", 20, 60 * kMinuteMs};
inline constexpr Limit kPreflightsPerAccount{"preflight/account", 20, 15 * kMinuteMs};
inline constexpr Limit kPreflightsPerAddress{"preflight/address", 120, 15 * kMinuteMs};
// Invitation re-sends and access requests, both without a session: every request
// counts, known address or not, so that the answers stay the same.
inline constexpr Limit kRecoveriesPerAddress{"invitation-recovery/address", 5, 60 * kMinuteMs};
inline constexpr Limit kRecoveriesPerClient{"invitation-recovery/client", 30, 60 * kMinuteMs};
inline constexpr Limit kAccessRequestsPerAddress{"access-requests/address", 5, 60 * kMinuteMs};
inline constexpr Limit kAccessRequestsPerClient{"access-requests/client", 30, 60 * kMinuteMs};
// Invitations one sender mails (every address counts, successes too): room to bring
// a whole team in, none to mail a list of strangers through the service.
inline constexpr Limit kInvitationsPerSender{"invitations/sender", 100, 60 * kMinuteMs};
inline constexpr Limit kInvitationsPerSenderDaily{"invitations/sender/day", 300, 24 * 60 * kMinuteMs};

} // namespace limits
} // namespace quorvel
