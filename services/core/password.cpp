// Password recovery by e-mailed code, and changing the password while signed in.
#include "common/ids.h"
#include "common/json_util.h"
#include "common/workers.h"
#include "core/limits.h"
#include "core/routes.h"

#include <sodium.h>

namespace quorvel {

namespace {

// Lets a user set a new password, either with a six-digit code sent by mail or with the current
// password. forgot_password stores a digest of a fresh code, verify_reset_code tests a code
// without using it up, and reset_password tests it again and consumes it. Guesses are limited by
// the throttle and by a counter on the code's own row. Hashing runs on a worker, and the callback
// that follows checks again what may have changed meanwhile before it writes. Both ways end by
// revoking sessions, mailing a notice and closing live connections.
constexpr std::int64_t kCodeLifetimeMs = 15 * 60 * 1000;
// Counted per code in its own row, apart from the throttle limits, which run across codes.
constexpr int kMaxCodeAttempts = 5;
const char* const kInvalidCode = "Invalid or expired code";
// 400, not 401: a 401 would end the caller's session in the client.
const char* const kWrongCurrentPassword = "Current password is incorrect";

// The user id is part of the digested text, so the same six digits give different digests for two
// users. Storing and checking both go through here; a change of the format makes codes already
// sent useless.
std::string code_digest(ServiceContext& ctx, const std::string& user_id, const std::string& code) {
    return ctx.tokens.digest("reset:" + user_id + ":" + code);
}

// Codes are handled as text because leading zeros count: "004217" passes, "4217" does not.
bool is_six_digits(const std::string& code) {
    return code.size() == 6 && code.find_first_not_of("0123456789") == std::string::npos;
}

// Lengths are in bytes, and both bounds are themselves allowed. reset_password calls this before
// hashing, change_password only after the current password has matched.
void check_new_password(const std::string& password) {
    if (password.size() < kMinPasswordLength)
        fail(bad_request("Password must be at least 6 characters"));
    if (password.size() > kMaxPasswordLength)
        fail(bad_request("Password is too long"));
}

// One answer for an unknown account, a malformed code, an expired or used-up code and a plain
// miss, so the caller cannot tell which it was.
ApiError invalid_code() {
    return ApiError{400, kInvalidCode, {{"valid", false}}};
}

// Carries what reset_password needs once the hash is ready: the row to consume and the user as
// read when the code was checked.
struct ActiveCode {
    std::int64_t id;
    User user;
};

// The result is both the lookup key and the throttle key, so different spellings of case or outer
// blanks share one count.
std::string recovery_email(const json& body) {
    return to_lower_ascii(trim(required_string(body, "email")));
}

// Wrong codes count per account and per client address across every code, so
// asking for a fresh code does not buy more guesses.
Attempt code_attempt(ServiceContext& ctx, const Request& req, const std::string& email) {
    return Attempt(ctx.throttle, {{limits::kCodeGuessesPerAccount, email},
                                  {limits::kCodeGuessesPerAccountDaily, email},
                                  {limits::kCodeGuessesPerAddress, req.remote_address}});
}

Response too_many_code_guesses(std::int64_t wait) {
    return too_many_attempts("Too many wrong codes. Try again " + retry_in_text(wait) + ".", wait);
}

// The user's newest unused code if `code` matches it. A miss counts as an attempt,
// and after five misses the code is dead.
ActiveCode check_code(ServiceContext& ctx, const std::string& email, const std::string& code) {
    auto user = ctx.directory.user_by_email(email);
    // Leaves before the row's counter is touched, so a malformed code does not wear out the real
    // one. The throttle has counted it already, since the callers run begin() first.
    if (!user || !is_six_digits(code))
        fail(invalid_code());
    auto row = ctx.db.one(
        "SELECT id, code_hash, attempts FROM password_resets WHERE user_id = ? AND used_at IS NULL "
        "AND expires_at > ? ORDER BY id DESC LIMIT 1",
        {user->id, ctx.clock.now_ms()});
    // The fifth miss raises attempts from 4 to 5; from then on even the right code is refused
    // here.
    if (!row || row->integer(2) >= kMaxCodeAttempts)
        fail(invalid_code());
    std::string expected = row->text(1);
    std::string actual = code_digest(ctx, user->id, code);
    // sodium_memcmp needs equal lengths, hence the size test first. It compares in constant time,
    // so the timing does not tell how much of the digest matched.
    if (expected.size() != actual.size() ||
        sodium_memcmp(expected.data(), actual.data(), actual.size()) != 0) {
        ctx.db.run("UPDATE password_resets SET attempts = attempts + 1 WHERE id = ?", {row->integer(0)});
        fail(invalid_code());
    }
    return {row->integer(0), *user};
}

void notify_password_changed(ServiceContext& ctx, const User& user) {
    ctx.outbox.send(
        user.email, "password_changed", "Your Quorvel password was changed",
        "The password of your Quorvel account was just changed. If this was not you, reset it at once.");
}

Response forgot_password(ServiceContext& ctx, Request& req) {
    std::string email = recovery_email(req.json_body());
    // Every request counts, for unknown addresses too, so that the answers stay alike.
    Attempt attempt(ctx.throttle,
                    {{limits::kCodesPerAccount, email}, {limits::kCodesPerAddress, req.remote_address}});
    // The attempt is never marked as succeeded here, so a request that goes through stays counted
    // too.
    if (std::int64_t wait = attempt.begin())
        return too_many_attempts("Too many reset codes requested. Try again " + retry_in_text(wait) + ".",
                                 wait);
    if (auto user = ctx.directory.user_by_email(email)) {
        std::string code = random_digits(6);
        std::int64_t now = ctx.clock.now_ms();
        // Retiring the older codes and storing the new one go together, so a failure does not
        // leave the user with the old code retired and no new one.
        Db::Transaction tx(ctx.db);
        // Only the newest code works.
        ctx.db.run("UPDATE password_resets SET used_at = ? WHERE user_id = ? AND used_at IS NULL",
                   {now, user->id});
        // Only the digest is stored; the plain code goes out in the mail below. A code made at
        // 1,000,000 ms expires at 1,900,000, and check_code refuses it from that millisecond on.
        // The mail states 15 minutes in words, so it must change along with kCodeLifetimeMs.
        ctx.db.run(
            "INSERT INTO password_resets (user_id, code_hash, expires_at, created_at) VALUES (?, ?, ?, ?)",
            {user->id, code_digest(ctx, user->id, code), now + kCodeLifetimeMs, now});
        ctx.outbox.send(user->email, "password_reset", "Your Quorvel password reset code",
                        "Your password reset code is " + code + ". It expires in 15 minutes.",
                        {{"code", code}});
        tx.commit();
    }
    // The same answer whether or not the address has an account.
    return Response::ok({{"message", "If an account exists for that email, a reset code has been sent."}});
}

Response verify_reset_code(ServiceContext& ctx, Request& req) {
    const json& body = req.json_body();
    std::string email = recovery_email(body);
    Attempt attempt = code_attempt(ctx, req, email);
    if (std::int64_t wait = attempt.begin())
        return too_many_code_guesses(wait);
    check_code(ctx, email, trim(optional_string(body, "code").value_or("")));
    // Takes the guess back, so a correct code does not use up the limit. The row is not marked as
    // used, and reset_password can accept the same code afterwards.
    attempt.succeeded();
    return Response::ok({{"valid", true}});
}

// A reset ends every session of the user: whoever knew the old password is out.
Response reset_password(ServiceContext& ctx, Request& req) {
    const json& body = req.json_body();
    std::string password = optional_string(body, "newPassword").value_or("");
    // Password and queue are checked before the attempt begins, so a short password or a busy
    // server costs the user no guess.
    check_new_password(password);
    std::string email = recovery_email(body);
    if (ctx.workers.pending() >= kMaxQueuedJobs)
        return busy_response();
    Attempt attempt = code_attempt(ctx, req, email);
    if (std::int64_t wait = attempt.begin())
        return too_many_code_guesses(wait);
    ActiveCode active = check_code(ctx, email, trim(optional_string(body, "code").value_or("")));
    attempt.succeeded();
    const PasswordHasher& hasher = ctx.passwords;
    // The first lambda runs on the worker and touches just the hasher; database work stays in the
    // second. The code was valid before hashing, but it is consumed in the second lambda.
    return answer_after<std::optional<std::string>>(
        ctx.workers, [&hasher, password] { return hasher.hash(password); },
        [&ctx, active](std::optional<std::string> hash) {
            if (!hash)
                fail({500, "Could not store the password"});
            Db::Transaction tx(ctx.db);
            // A second reset with the same code may have finished first.
            ctx.db.run("UPDATE password_resets SET used_at = ? WHERE id = ? AND used_at IS NULL",
                       {ctx.clock.now_ms(), active.id});
            // No row changed means the code was consumed or retired after check_code, so the
            // password must stay as it is.
            if (ctx.db.changes() == 0)
                fail(invalid_code());
            ctx.directory.set_password_hash(active.user.id, *hash);
            ctx.auth.revoke_all_of(active.user.id, std::nullopt);
            notify_password_changed(ctx, active.user);
            tx.commit();
            // Connections are closed after the commit, so nobody is cut off for a change that was
            // not stored.
            ctx.hub.close_user(active.user.id, kCloseSessionInvalid, kPasswordChanged);
            return Response::ok({{"message", "Password reset"}});
        });
}

struct PasswordChange {
    bool current_matches = false;
    std::optional<std::string> new_hash;
};

// A change ends every other session of the user; the caller's stays.
Response change_password(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    const json& body = req.json_body();
    std::string current = optional_string(body, "currentPassword").value_or("");
    std::string next = optional_string(body, "newPassword").value_or("");
    auto user = ctx.directory.user(session.user_id());
    if (!user)
        fail(unauthorized("Account no longer exists"));
    // Answered like a wrong password, but without a counted attempt or work for the hasher.
    if (current.empty() || current.size() > kMaxPasswordLength)
        fail(bad_request(kWrongCurrentPassword));
    if (ctx.workers.pending() >= kMaxQueuedJobs)
        return busy_response();
    // Someone holding a session must not get to guess the password at leisure either.
    Attempt attempt(ctx.throttle, {{limits::kPasswordChecksPerUser, user->id}});
    if (std::int64_t wait = attempt.begin())
        return too_many_attempts("Too many wrong passwords. Try again " + retry_in_text(wait) + ".", wait);
    // Worked out now but reported later: the worker skips a hash that could not be used, and the
    // caller hears about the new password only after proving the current one.
    bool next_acceptable = next.size() >= kMinPasswordLength && next.size() <= kMaxPasswordLength;
    const PasswordHasher& hasher = ctx.passwords;
    return answer_after<PasswordChange>(
        ctx.workers,
        [&hasher, old_hash = user->password_hash, current, next, next_acceptable] {
            PasswordChange change;
            change.current_matches = hasher.verify(old_hash, current);
            if (change.current_matches && next_acceptable)
                change.new_hash = hasher.hash(next);
            return change;
        },
        [&ctx, attempt, user_id = user->id, old_hash = user->password_hash, next,
         kept = session.claims.token_id](PasswordChange change) mutable {
            if (!change.current_matches)
                fail(bad_request(kWrongCurrentPassword));
            attempt.succeeded();
            check_new_password(next);
            if (!change.new_hash)
                fail({500, "Could not store the password"});
            // The account is read afresh, as it may have been deleted or given another password
            // during the hashing.
            auto account = ctx.directory.user(user_id);
            if (!account)
                fail(unauthorized("Account no longer exists"));
            // Changed by another request meanwhile: what was checked is no longer current.
            if (account->password_hash != old_hash)
                fail(bad_request(kWrongCurrentPassword));
            Db::Transaction tx(ctx.db);
            ctx.directory.set_password_hash(user_id, *change.new_hash);
            // kept is the token id of the caller's session. It is passed here and to close_user
            // below, so that both the session and its live connection survive.
            ctx.auth.revoke_all_of(user_id, kept);
            notify_password_changed(ctx, *account);
            tx.commit();
            ctx.hub.close_user(user_id, kCloseSessionInvalid, kPasswordChanged, kept);
            return Response::ok({{"message", "Password changed"}});
        });
}

} // namespace

void add_password_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Post, "/auth/forgot-password", [&ctx](Request& r) { return forgot_password(ctx, r); });
    router.add(Method::Post, "/auth/verify-reset-code",
               [&ctx](Request& r) { return verify_reset_code(ctx, r); });
    router.add(Method::Post, "/auth/reset-password", [&ctx](Request& r) { return reset_password(ctx, r); });
    router.add(Method::Post, "/auth/change-password", [&ctx](Request& r) { return change_password(ctx, r); });
}

} // namespace quorvel
