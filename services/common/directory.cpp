/*
 * Keeps users, workspaces and memberships in the database and shapes users as JSON for replies.
 * Lookups of a single record answer nullopt when no row matches, and full user rows pass through
 * one converter that reads columns by position. Leaving a workspace moves a person from
 * memberships to former_members, which was_colleague reads later and add_member clears again. New
 * records take their id from random_id and their times from the injected clock, in milliseconds.
 * The JSON functions use no database and differ in how much of a user they show.
 */
#include "common/directory.h"

#include "common/ids.h"
#include "common/json_util.h"
#include "common/time_util.h"

namespace quorvel {

using nlohmann::json;

// The trim removes the joining space when one of the names is empty.
std::string User::full_name() const {
    return trim(first_name + " " + last_name);
}

// The order is a contract with user_from_row. A new column goes at the end here, in that function
// and in the separate list in org_members.
static constexpr const char* kUserColumns =
    "id, email, password_hash, first_name, last_name, timezone, status_emoji, status_text, "
    "pause_notifications, created_at, last_seen_at";

// A null in one of the optional columns stays nullopt, while a null in a plain text column would
// become "".
static User user_from_row(const Row& row) {
    User u;
    u.id = row.text(0);
    u.email = row.text(1);
    u.password_hash = row.text(2);
    u.first_name = row.text(3);
    u.last_name = row.text(4);
    u.timezone = row.optional_text(5);
    u.status_emoji = row.optional_text(6);
    u.status_text = row.optional_text(7);
    u.pause_notifications = row.boolean(8);
    u.created_at = row.integer(9);
    u.last_seen_at = row.optional_integer(10);
    return u;
}

std::optional<User> Directory::user(const std::string& id) {
    auto row = m_db.one(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", {id});
    if (!row)
        return std::nullopt;
    return user_from_row(*row);
}

std::optional<User> Directory::user_by_email(const std::string& email) {
    auto row = m_db.one(std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?", {trim(email)});
    if (!row)
        return std::nullopt;
    return user_from_row(*row);
}

bool Directory::user_exists(const std::string& id) {
    return m_db.one("SELECT 1 FROM users WHERE id = ?", {id}).has_value();
}

std::optional<Org> Directory::org(const std::string& id) {
    auto row = m_db.one("SELECT id, name, slug, plan_id, created_at FROM orgs WHERE id = ?", {id});
    if (!row)
        return std::nullopt;
    // Org is filled by position, so the SELECT must list the columns in the order of its fields.
    return Org{row->text(0), row->text(1), row->text(2), row->optional_text(3), row->integer(4)};
}

// nullopt means the user is not a member, so this also serves as a membership test.
std::optional<std::string> Directory::role_of(const std::string& user_id, const std::string& org_id) {
    auto row = m_db.one("SELECT role FROM memberships WHERE org_id = ? AND user_id = ?", {org_id, user_id});
    if (!row)
        return std::nullopt;
    return row->text(0);
}

// Oldest membership first, with the name deciding ties. The inner join leaves out a membership
// whose workspace row does not exist.
std::vector<Membership> Directory::memberships_of(const std::string& user_id) {
    std::vector<Membership> out;
    for (const auto& row : m_db.all("SELECT m.org_id, o.name, m.role, m.joined_at FROM memberships m "
                                    "JOIN orgs o ON o.id = m.org_id WHERE m.user_id = ? "
                                    "ORDER BY m.joined_at, o.name",
                                    {user_id}))
        out.push_back({row.text(0), row.text(1), row.text(2), row.integer(3)});
    return out;
}

std::vector<User> Directory::org_members(const std::string& org_id) {
    std::vector<User> out;
    // The same columns in the same order as kUserColumns, repeated with a table prefix for the
    // join, because user_from_row reads them by position.
    std::string sql = "SELECT u.id, u.email, u.password_hash, u.first_name, u.last_name, u.timezone, "
                      "u.status_emoji, u.status_text, u.pause_notifications, u.created_at, u.last_seen_at "
                      "FROM memberships m JOIN users u ON u.id = m.user_id WHERE m.org_id = ? "
                      "ORDER BY u.first_name, u.last_name, u.email";
    for (const auto& row : m_db.all(sql, {org_id}))
        out.push_back(user_from_row(row));
    return out;
}

// Joins memberships to itself on the workspace, so swapping the two users changes nothing. One
// shared workspace is enough, hence the LIMIT.
bool Directory::share_org(const std::string& a, const std::string& b) {
    return m_db
        .one("SELECT 1 FROM memberships x JOIN memberships y ON x.org_id = y.org_id "
             "WHERE x.user_id = ? AND y.user_id = ? LIMIT 1",
             {a, b})
        .has_value();
}

// The two sides are not alike: the viewer must be a member now and the other must have left that
// same workspace. Two people who have both left it do not match.
bool Directory::was_colleague(const std::string& viewer, const std::string& former) {
    return m_db
        .one("SELECT 1 FROM memberships m JOIN former_members f ON f.org_id = m.org_id "
             "WHERE m.user_id = ? AND f.user_id = ? LIMIT 1",
             {viewer, former})
        .has_value();
}

// Takes a finished hash, never a plain password, and stores the address trimmed and in lower case.
// Columns not listed, such as the time zone and status, start with the schema's defaults.
std::string Directory::create_user(const std::string& email, const std::string& password_hash,
                                   const std::string& first_name, const std::string& last_name) {
    std::string id = random_id();
    m_db.run("INSERT INTO users (id, email, password_hash, first_name, last_name, created_at) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             {id, to_lower_ascii(trim(email)), password_hash, first_name, last_name, m_clock.now_ms()});
    return id;
}

// Each run of other characters becomes one hyphen, with none at the start: "Blue & Green!" gives
// "blue-green". Bytes outside ASCII count as separators, so "Café 9" gives "caf-9". A name without
// any ASCII letter or digit becomes "workspace".
static std::string slug_base(const std::string& name) {
    std::string slug;
    for (char c : to_lower_ascii(name)) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum)
            slug.push_back(c);
        else if (!slug.empty() && slug.back() != '-')
            slug.push_back('-');
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? "workspace" : slug.substr(0, 48);
}

std::string Directory::create_org(const std::string& name, const std::string& created_by,
                                  const std::optional<std::string>& plan_id) {
    std::string id = random_id();
    std::string base = slug_base(name);
    std::string slug = base;
    // If "team" is taken, this tries "team-2", then "team-3", until one is free. The number is
    // added after the cut to 48 characters, so the final slug can be longer.
    for (int n = 2; m_db.one("SELECT 1 FROM orgs WHERE slug = ?", {slug}); ++n)
        slug = base + "-" + std::to_string(n);
    m_db.run("INSERT INTO orgs (id, name, slug, plan_id, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?)",
             {id, name, slug, plan_id, created_by, m_clock.now_ms()});
    return id;
}

void Directory::add_member(const std::string& org_id, const std::string& user_id, const std::string& role) {
    // Someone who rejoins must not be listed as a former member as well.
    m_db.run("DELETE FROM former_members WHERE org_id = ? AND user_id = ?", {org_id, user_id});
    // An existing member keeps both role and joining time, so this call cannot be used to change a
    // role.
    m_db.run("INSERT INTO memberships (org_id, user_id, role, joined_at) VALUES (?, ?, ?, ?) "
             "ON CONFLICT (org_id, user_id) DO NOTHING",
             {org_id, user_id, role, m_clock.now_ms()});
}

void Directory::remove_member(const std::string& org_id, const std::string& user_id) {
    // The deletion and the former_members entry belong together: with only the first,
    // was_colleague would no longer find the person. Inside a caller's transaction this one joins
    // it.
    Db::Transaction tx(m_db);
    // Without this check, removing somebody who never belonged would record them as a former
    // member.
    if (m_db.one("SELECT 1 FROM memberships WHERE org_id = ? AND user_id = ?", {org_id, user_id})) {
        m_db.run("DELETE FROM memberships WHERE org_id = ? AND user_id = ?", {org_id, user_id});
        // Their messages stay in the workspace, and so does the name those messages show.
        m_db.run("INSERT INTO former_members (org_id, user_id, left_at) VALUES (?, ?, ?) "
                 "ON CONFLICT (org_id, user_id) DO UPDATE SET left_at = excluded.left_at",
                 {org_id, user_id, m_clock.now_ms()});
    }
    tx.commit();
}

int Directory::count_with_role(const std::string& org_id, const std::string& role) {
    // COUNT(*) yields one row even when nothing matches, so the result can be dereferenced without
    // a test.
    return static_cast<int>(
        m_db.one("SELECT COUNT(*) FROM memberships WHERE org_id = ? AND role = ?", {org_id, role})
            ->integer(0));
}

// An unknown id changes no row and raises no error, here and in the setters that follow.
void Directory::set_password_hash(const std::string& user_id, const std::string& hash) {
    m_db.run("UPDATE users SET password_hash = ? WHERE id = ?", {hash, user_id});
}

void Directory::set_names(const std::string& user_id, const std::string& first_name,
                          const std::string& last_name) {
    m_db.run("UPDATE users SET first_name = ?, last_name = ? WHERE id = ?", {first_name, last_name, user_id});
}

void Directory::set_timezone(const std::string& user_id, const std::string& timezone) {
    m_db.run("UPDATE users SET timezone = ? WHERE id = ?", {timezone, user_id});
}

void Directory::touch_last_seen(const std::string& user_id) {
    m_db.run("UPDATE users SET last_seen_at = ? WHERE id = ?", {m_clock.now_ms(), user_id});
}

// Snake-case keys, without status or last-seen time. Both arms of the conditional are wrapped in
// json because they need a common type.
json user_account_json(const User& user) {
    return {{"id", user.id},
            {"email", user.email},
            {"first_name", user.first_name},
            {"last_name", user.last_name},
            {"timezone", user.timezone ? json(*user.timezone) : json(nullptr)},
            {"created_at", iso8601(user.created_at)}};
}

// Camel-case keys and the fullest view of a user, though still without the password hash.
// createdAt goes through iso8601, while lastSeenAt stays a number of milliseconds or null.
json user_profile_json(const User& user) {
    return {{"id", user.id},
            {"email", user.email},
            {"firstName", user.first_name},
            {"lastName", user.last_name},
            {"fullName", user.full_name()},
            {"createdAt", iso8601(user.created_at)},
            {"lastSeenAt", user.last_seen_at ? json(*user.last_seen_at) : json(nullptr)},
            {"timezone", user.timezone ? json(*user.timezone) : json(nullptr)},
            {"workspaceStatus",
             {{"statusEmoji", user.status_emoji ? json(*user.status_emoji) : json(nullptr)},
              {"statusText", user.status_text ? json(*user.status_text) : json(nullptr)},
              {"pauseNotifications", user.pause_notifications}}}};
}

// Only the id and names: email address, time zone, status and times are left out, so a field added
// here reaches everyone who gets this smaller view.
json user_public_profile_json(const User& user) {
    return {{"id", user.id},
            {"firstName", user.first_name},
            {"lastName", user.last_name},
            {"fullName", user.full_name()}};
}

// Snake-case keys like user_account_json, but without the time zone and creation time.
json member_json(const User& user) {
    return {{"id", user.id},
            {"email", user.email},
            {"first_name", user.first_name},
            {"last_name", user.last_name}};
}

} // namespace quorvel
