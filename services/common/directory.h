#pragma once

#include "common/clock.h"
#include "common/db.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct User {
    std::string id;
    std::string email;
    // Loaded with every user, including those from org_members, so a User should not be serialized
    // or logged whole.
    std::string password_hash;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> timezone;
    std::optional<std::string> status_emoji;
    std::optional<std::string> status_text;
    bool pause_notifications = false;
    // Milliseconds from the service clock, as are last_seen_at and the times in Org and
    // Membership.
    std::int64_t created_at = 0;
    std::optional<std::int64_t> last_seen_at;

    std::string full_name() const;
};

struct Org {
    std::string id;
    std::string name;
    std::string slug;
    // Empty when the workspace has no plan recorded.
    std::optional<std::string> plan_id;
    std::int64_t created_at = 0;
};

// A membership seen from the user's side: the workspace's name is joined in, and the user's id is
// left out because the caller asked by it.
struct Membership {
    std::string org_id;
    std::string org_name;
    std::string role;
    std::int64_t joined_at = 0;
};

// Users, workspaces and memberships: the data both services share.
class Directory {
  public:
    // Keeps references only, so the database and the clock must outlive this object.
    Directory(Db& db, const Clock& clock) : m_db(db), m_clock(clock) {}

    std::optional<User> user(const std::string& id);
    std::optional<User> user_by_email(const std::string& email);
    bool user_exists(const std::string& id);
    std::optional<Org> org(const std::string& id);
    std::optional<std::string> role_of(const std::string& user_id, const std::string& org_id);
    // The user's workspaces, oldest membership first.
    std::vector<Membership> memberships_of(const std::string& user_id);
    std::vector<User> org_members(const std::string& org_id);
    bool share_org(const std::string& a, const std::string& b);
    // Whether `former` once belonged to a workspace that `viewer` belongs to now.
    bool was_colleague(const std::string& viewer, const std::string& former);

    std::string create_user(const std::string& email, const std::string& password_hash,
                            const std::string& first_name, const std::string& last_name);
    // Answers the new workspace's id; its slug is derived from the name and made unique.
    std::string create_org(const std::string& name, const std::string& created_by,
                           const std::optional<std::string>& plan_id);
    void add_member(const std::string& org_id, const std::string& user_id, const std::string& role);
    void remove_member(const std::string& org_id, const std::string& user_id);
    int count_with_role(const std::string& org_id, const std::string& role);
    void set_password_hash(const std::string& user_id, const std::string& hash);
    void set_names(const std::string& user_id, const std::string& first_name, const std::string& last_name);
    void set_timezone(const std::string& user_id, const std::string& timezone);
    void touch_last_seen(const std::string& user_id);

  private:
    Db& m_db;
    const Clock& m_clock;
};

// The signed-in user as `/auth/me` and `/profile` answer it (snake_case).
nlohmann::json user_account_json(const User& user);
// A user as `/users/{id}` answers it (camelCase).
nlohmann::json user_profile_json(const User& user);
// What `/users/{id}` shows of a former member: the name their old messages carry, nothing else.
nlohmann::json user_public_profile_json(const User& user);
// A workspace or channel member (`id`, `email`, `first_name`, `last_name`).
nlohmann::json member_json(const User& user);

} // namespace quorvel
