// Password recovery by e-mailed code, and changing the password while signed in.
#include "common/ids.h"
#include "common/json_util.h"
#include "core/routes.h"

#include <sodium.h>

namespace quorvel {

namespace {

constexpr std::int64_t kCodeLifetimeMs = 15 * 60 * 1000;
constexpr int kMaxCodeAttempts = 5;
const char* const kInvalidCode = "Invalid or expired code";

std::string code_digest(ServiceContext& ctx, const std::string& user_id, const std::string& code) {
    return ctx.tokens.digest("reset:" + user_id + ":" + code);
}

bool is_six_digits(const std::string& code) {
    return code.size() == 6 && code.find_first_not_of("0123456789") == std::string::npos;
}

void check_new_password(const std::string& password) {
    if (password.size() < kMinPasswordLength)
        fail(bad_request("Password must be at least 6 characters"));
    if (password.size() > kMaxPasswordLength)
        fail(bad_request("Password is too long"));
}

ApiError invalid_code() {
    return ApiError{400, kInvalidCode, {{"valid", false}}};
}

struct ActiveCode {
    std::int64_t id;
    User user;
};

// The user's newest unused code if `code` matches it. A miss counts as an attempt,
// and after five misses the code is dead.
ActiveCode check_code(ServiceContext& ctx, const json& body) {
    std::string email = to_lower_ascii(trim(required_string(body, "email")));
    std::string code = trim(optional_string(body, "code").value_or(""));
    auto user = ctx.directory.user_by_email(email);
    if (!user || !is_six_digits(code))
        fail(invalid_code());
    auto row = ctx.db.one(
        "SELECT id, code_hash, attempts FROM password_resets WHERE user_id = ? AND used_at IS NULL "
        "AND expires_at > ? ORDER BY id DESC LIMIT 1",
        {user->id, ctx.clock.now_ms()});
    if (!row || row->integer(2) >= kMaxCodeAttempts)
        fail(invalid_code());
    std::string expected = row->text(1);
    std::string actual = code_digest(ctx, user->id, code);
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
    std::string email = to_lower_ascii(trim(required_string(req.json_body(), "email")));
    if (auto user = ctx.directory.user_by_email(email)) {
        std::string code = random_digits(6);
        std::int64_t now = ctx.clock.now_ms();
        Db::Transaction tx(ctx.db);
        // Only the newest code works.
        ctx.db.run("UPDATE password_resets SET used_at = ? WHERE user_id = ? AND used_at IS NULL",
                   {now, user->id});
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
    check_code(ctx, req.json_body());
    return Response::ok({{"valid", true}});
}

Response reset_password(ServiceContext& ctx, Request& req) {
    const json& body = req.json_body();
    std::string password = optional_string(body, "newPassword").value_or("");
    check_new_password(password);
    ActiveCode active = check_code(ctx, body);
    auto hash = ctx.passwords.hash(password);
    if (!hash)
        fail({500, "Could not store the password"});
    Db::Transaction tx(ctx.db);
    ctx.directory.set_password_hash(active.user.id, *hash);
    ctx.db.run("UPDATE password_resets SET used_at = ? WHERE id = ?", {ctx.clock.now_ms(), active.id});
    notify_password_changed(ctx, active.user);
    tx.commit();
    return Response::ok({{"message", "Password reset"}});
}

Response change_password(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    const json& body = req.json_body();
    std::string current = optional_string(body, "currentPassword").value_or("");
    std::string next = optional_string(body, "newPassword").value_or("");
    auto user = ctx.directory.user(session.user_id());
    if (!user)
        fail(unauthorized("Account no longer exists"));
    if (current.empty() || current.size() > kMaxPasswordLength ||
        !ctx.passwords.verify(user->password_hash, current))
        fail(bad_request("Current password is incorrect"));
    check_new_password(next);
    auto hash = ctx.passwords.hash(next);
    if (!hash)
        fail({500, "Could not store the password"});
    Db::Transaction tx(ctx.db);
    ctx.directory.set_password_hash(user->id, *hash);
    notify_password_changed(ctx, *user);
    tx.commit();
    return Response::ok({{"message", "Password changed"}});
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
