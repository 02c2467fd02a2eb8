/*
 * Brings a SQLite database up to the newest schema by running numbered SQL scripts in order. The
 * scripts are compiled in as a constant list, and the database remembers how far it got in
 * SQLite's own user_version field. migrate reads that number once, walks the list from the front,
 * skips what is already applied and runs each remaining script in a transaction of its own,
 * together with the update of the number. The scripts do not test whether their tables or columns
 * exist: the stored number alone decides what runs.
 */
#include "common/db.h"

#include <string>
#include <vector>

namespace quorvel {

namespace {

// One step of the schema's history, written against the schema that the steps before it leave.
// Step 12, for example, references task_cards from step 6 and files from step 9, and step 14 adds
// a column to the activity table of step 3. A table's present shape is its CREATE TABLE plus the
// later ALTER TABLE lines: messages is created in step 2, gains seven columns in step 3 and
// client_id in step 5.
struct Migration {
    // Stored in the database once the script has run. It must be at least 1, because a new SQLite
    // database reports 0 and a step numbered 0 would be skipped there. It must also be higher than
    // the numbers before it in the list, since migrate does not sort. Gaps do no harm: nothing
    // computes the next number from the last.
    int version;
    // Several statements separated by semicolons, held in a string literal that lives as long as
    // the program, so nothing frees it. A script may meet tables that already hold rows. SQLite
    // therefore accepts ADD COLUMN with NOT NULL only with a non-null default, as is_bot has with
    // 0. The client_id of step 5 is nullable instead: older messages get NULL, and the WHERE
    // clause of its unique index leaves them out.
    const char* sql;
};

// Append only: a released migration is never edited, a change is a new number.
const std::vector<Migration>& migrations() {
    // The order of statements inside a script matters too, most of all in step 16. Say
    // installations A, created at 100, and B, created at 200, share workspace, person, provider
    // and login. The UPDATE first moves B's subscriptions to A, then the DELETE removes B. The
    // other way round, ON DELETE CASCADE could take B's subscriptions along. The unique index
    // comes last because SQLite refuses to build one over duplicates. IS makes two NULL logins
    // count as equal here, and k.id decides between equal creation times.
    static const std::vector<Migration> list = {
        {1, R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_hash TEXT NOT NULL,
    first_name TEXT NOT NULL DEFAULT '',
    last_name TEXT NOT NULL DEFAULT '',
    timezone TEXT,
    status_emoji TEXT,
    status_text TEXT,
    pause_notifications INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    last_seen_at INTEGER
);
CREATE TABLE orgs (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    slug TEXT NOT NULL UNIQUE,
    plan_id TEXT,
    created_by TEXT,
    created_at INTEGER NOT NULL
);
CREATE TABLE memberships (
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),
    joined_at INTEGER NOT NULL,
    PRIMARY KEY (org_id, user_id)
);
CREATE INDEX memberships_user ON memberships(user_id);
CREATE TABLE revoked_tokens (token_id TEXT PRIMARY KEY, expires_at INTEGER NOT NULL);
CREATE TABLE password_resets (
    id INTEGER PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    code_hash TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    used_at INTEGER,
    created_at INTEGER NOT NULL
);
CREATE INDEX password_resets_user ON password_resets(user_id);
CREATE TABLE outbox (
    id INTEGER PRIMARY KEY,
    recipient TEXT NOT NULL,
    kind TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    data TEXT NOT NULL DEFAULT '{}',
    created_at INTEGER NOT NULL
);
CREATE TABLE invitations (
    id TEXT PRIMARY KEY,
    token TEXT NOT NULL UNIQUE,
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    email TEXT NOT NULL COLLATE NOCASE,
    inviter_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    role TEXT NOT NULL DEFAULT 'member',
    status TEXT NOT NULL DEFAULT 'pending',
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    accepted_at INTEGER,
    accepted_by TEXT
);
CREATE INDEX invitations_org ON invitations(org_id);
)sql"},
        {2, R"sql(
CREATE TABLE channels (
    id TEXT PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    is_public INTEGER NOT NULL,
    is_dm INTEGER NOT NULL DEFAULT 0,
    dm_key TEXT,
    created_by TEXT,
    created_at INTEGER NOT NULL
);
CREATE INDEX channels_org ON channels(org_id);
CREATE UNIQUE INDEX channels_dm ON channels(org_id, dm_key) WHERE dm_key IS NOT NULL;
CREATE TABLE channel_members (
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    added_at INTEGER NOT NULL,
    PRIMARY KEY (channel_id, user_id)
);
CREATE INDEX channel_members_user ON channel_members(user_id);
CREATE TABLE channel_reads (
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    last_read_seq INTEGER NOT NULL DEFAULT 0,
    last_read_at INTEGER,
    PRIMARY KEY (channel_id, user_id)
);
CREATE TABLE messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    edited INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX messages_channel ON messages(channel_id, id);
)sql"},
        {3, R"sql(
ALTER TABLE messages ADD COLUMN plain_text TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN attachments TEXT NOT NULL DEFAULT '[]';
ALTER TABLE messages ADD COLUMN is_bot INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN bot_name TEXT;
ALTER TABLE messages ADD COLUMN bot_avatar_url TEXT;
ALTER TABLE messages ADD COLUMN blocks TEXT;
ALTER TABLE messages ADD COLUMN poll TEXT;
CREATE TABLE thread_replies (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    parent_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL,
    text TEXT NOT NULL,
    plain_text TEXT NOT NULL DEFAULT '',
    attachments TEXT NOT NULL DEFAULT '[]',
    created_at INTEGER NOT NULL,
    edited INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX thread_replies_parent ON thread_replies(parent_id, id);
CREATE TABLE reactions (
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    target_kind TEXT NOT NULL CHECK (target_kind IN ('message', 'reply')),
    target_id INTEGER NOT NULL,
    emoji TEXT NOT NULL,
    user_id TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (target_kind, target_id, emoji, user_id)
);
CREATE TABLE pins (
    id TEXT PRIMARY KEY,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    pinned_by TEXT NOT NULL,
    pinned_at INTEGER NOT NULL,
    UNIQUE (channel_id, message_id)
);
CREATE TABLE bookmarks (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    UNIQUE (user_id, message_id)
);
CREATE TABLE activity (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    message_id INTEGER,
    reply_id INTEGER,
    actor_id TEXT NOT NULL,
    emoji TEXT,
    preview TEXT NOT NULL DEFAULT '',
    occurred_at INTEGER NOT NULL,
    read_at INTEGER
);
CREATE INDEX activity_user ON activity(user_id, seq);
CREATE TABLE notification_keywords (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    keyword TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    UNIQUE (user_id, org_id, keyword)
);
CREATE TABLE poll_votes (
    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    option_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    voted_at INTEGER NOT NULL,
    PRIMARY KEY (message_id, user_id)
);
CREATE TABLE calls (
    id TEXT PRIMARY KEY,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    created_by TEXT NOT NULL,
    kind TEXT NOT NULL,
    status TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    ring_expires_at INTEGER NOT NULL,
    live_at INTEGER,
    ended_at INTEGER
);
CREATE INDEX calls_channel ON calls(channel_id, status);
CREATE TABLE call_participants (
    call_id TEXT NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL,
    status TEXT NOT NULL,
    joined_at INTEGER,
    left_at INTEGER,
    declined_at INTEGER,
    PRIMARY KEY (call_id, user_id)
);
)sql"},
        // Sessions end with the password: a reset or change moves the generation on.
        {4, R"sql(
ALTER TABLE users ADD COLUMN token_generation INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN kept_token_id TEXT;
)sql"},
        // A send may carry an id its client made, so that a repeated request finds the
        // message it already stored instead of storing it twice.
        {5, R"sql(
ALTER TABLE messages ADD COLUMN client_id TEXT;
ALTER TABLE thread_replies ADD COLUMN client_id TEXT;
CREATE UNIQUE INDEX messages_client_id ON messages(user_id, client_id) WHERE client_id IS NOT NULL;
CREATE UNIQUE INDEX thread_replies_client_id ON thread_replies(user_id, client_id) WHERE client_id IS NOT NULL;
)sql"},
        // Boards of a workspace: ordered lists of ordered cards, and the board's labels.
        {6, R"sql(
CREATE TABLE task_boards (
    id TEXT PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    created_by TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX task_boards_org ON task_boards(org_id);
CREATE TABLE task_lists (
    id TEXT PRIMARY KEY,
    board_id TEXT NOT NULL REFERENCES task_boards(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    position REAL NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX task_lists_board ON task_lists(board_id);
CREATE TABLE task_cards (
    id TEXT PRIMARY KEY,
    board_id TEXT NOT NULL REFERENCES task_boards(id) ON DELETE CASCADE,
    list_id TEXT NOT NULL REFERENCES task_lists(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    description TEXT,
    assignee_id TEXT,
    due_date INTEGER,
    position REAL NOT NULL,
    created_by TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX task_cards_list ON task_cards(list_id);
CREATE INDEX task_cards_board ON task_cards(board_id);
CREATE TABLE task_labels (
    id TEXT PRIMARY KEY,
    board_id TEXT NOT NULL REFERENCES task_boards(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    color TEXT NOT NULL,
    created_by TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE task_card_labels (
    card_id TEXT NOT NULL REFERENCES task_cards(id) ON DELETE CASCADE,
    label_id TEXT NOT NULL REFERENCES task_labels(id) ON DELETE CASCADE,
    added_at INTEGER NOT NULL,
    PRIMARY KEY (card_id, label_id)
);
)sql"},
        // Posts: titled write-ups of a workspace, each with a flat list of plain-text comments.
        {7, R"sql(
CREATE TABLE posts (
    id TEXT PRIMARY KEY,
    org_id TEXT NOT NULL,
    author_id TEXT NOT NULL,
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX posts_org ON posts(org_id, created_at);
CREATE TABLE post_comments (
    id TEXT PRIMARY KEY,
    post_id TEXT NOT NULL REFERENCES posts(id) ON DELETE CASCADE,
    author_id TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX post_comments_post ON post_comments(post_id, created_at);
)sql"},
        // Plans: a workspace's subscription status, and the stand-in provider's
        // checkout and portal visits (each address carries its own secret id).
        {8, R"sql(
ALTER TABLE orgs ADD COLUMN subscription_status TEXT;
UPDATE orgs SET subscription_status = 'active' WHERE plan_id IS NOT NULL;
CREATE TABLE billing_sessions (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    plan_id TEXT,
    return_url TEXT,
    status TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
)sql"},
        // Uploaded files: their bytes under a random key, and which message holds them.
        {9, R"sql(
CREATE TABLE file_blobs (
    storage_key TEXT PRIMARY KEY,
    content_type TEXT NOT NULL,
    data TEXT NOT NULL
);
CREATE TABLE files (
    id TEXT PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    storage_key TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    size INTEGER NOT NULL,
    content_type TEXT NOT NULL,
    uploaded_by TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    target_type TEXT NOT NULL,
    target_id TEXT NOT NULL,
    channel_id TEXT,
    message_id TEXT,
    reply_id TEXT,
    transcoded_key TEXT,
    transcoded_content_type TEXT,
    transcode_status TEXT,
    transcode_error TEXT
);
CREATE INDEX files_listing ON files(org_id, channel_id, created_at);
CREATE INDEX files_transcoded ON files(transcoded_key);
)sql"},
        // People asking a workspace's admins for access: one row per workspace and address.
        {10, R"sql(
CREATE TABLE workspace_access_requests (
    id TEXT PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    requester_email TEXT NOT NULL COLLATE NOCASE,
    status TEXT NOT NULL DEFAULT 'pending',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (org_id, requester_email)
);
)sql"},
        // App connections: one-time authorisation states, the connections they made,
        // and the routes that send a connection's events into channels.
        {11, R"sql(
CREATE TABLE app_states (
    state TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    user_id TEXT NOT NULL,
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    return_url TEXT NOT NULL,
    code TEXT,
    used INTEGER NOT NULL DEFAULT 0,
    expires_at INTEGER NOT NULL
);
CREATE TABLE app_installations (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL,
    external_login TEXT,
    created_at INTEGER NOT NULL
);
CREATE INDEX app_installations_org ON app_installations(org_id, created_at);
CREATE TABLE app_subscriptions (
    id TEXT PRIMARY KEY,
    installation_id TEXT NOT NULL REFERENCES app_installations(id) ON DELETE CASCADE,
    route_id TEXT,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    resource_id TEXT NOT NULL,
    resource_name TEXT NOT NULL,
    events TEXT NOT NULL,
    target TEXT,
    list_ids TEXT,
    created_at INTEGER NOT NULL
);
CREATE INDEX app_subscriptions_installation ON app_subscriptions(installation_id);
)sql"},
        {12, R"sql(
CREATE TABLE task_checklists (
    id TEXT PRIMARY KEY,
    card_id TEXT NOT NULL REFERENCES task_cards(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    position REAL NOT NULL,
    created_by TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX task_checklists_card ON task_checklists(card_id);
CREATE TABLE task_checklist_items (
    id TEXT PRIMARY KEY,
    checklist_id TEXT NOT NULL REFERENCES task_checklists(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    checked INTEGER NOT NULL DEFAULT 0,
    position REAL NOT NULL,
    created_by TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX task_checklist_items_list ON task_checklist_items(checklist_id);
CREATE TABLE task_card_comments (
    id TEXT PRIMARY KEY,
    card_id TEXT NOT NULL REFERENCES task_cards(id) ON DELETE CASCADE,
    body TEXT NOT NULL,
    created_by TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX task_card_comments_card ON task_card_comments(card_id, created_at);
CREATE TABLE task_card_activities (
    id TEXT PRIMARY KEY,
    card_id TEXT NOT NULL REFERENCES task_cards(id) ON DELETE CASCADE,
    message TEXT NOT NULL,
    created_by TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX task_card_activities_card ON task_card_activities(card_id, created_at);
CREATE TABLE task_card_attachments (
    card_id TEXT NOT NULL REFERENCES task_cards(id) ON DELETE CASCADE,
    file_id TEXT NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    added_by TEXT NOT NULL,
    added_at INTEGER NOT NULL,
    PRIMARY KEY (card_id, file_id)
);
)sql"},
        {13, R"sql(
CREATE TABLE former_members (
    org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    left_at INTEGER NOT NULL,
    PRIMARY KEY (org_id, user_id)
);
CREATE INDEX former_members_user ON former_members(user_id);
)sql"},
        // A missed call is an activity item that names its call.
        {14, R"sql(
ALTER TABLE activity ADD COLUMN call_id TEXT;
)sql"},
        // Uploads are stored in pieces as their bodies arrive (their blob row then holds no
        // data); files stored whole keep their bytes in the blob row.
        {15, R"sql(
CREATE TABLE file_chunks (
    storage_key TEXT NOT NULL,
    seq INTEGER NOT NULL,
    data TEXT NOT NULL,
    PRIMARY KEY (storage_key, seq)
);
)sql"},
        // One connection per outside account and person in a workspace: authorising the
        // account again renews it. Earlier duplicates hand their routes to the oldest.
        {16, R"sql(
UPDATE app_subscriptions SET installation_id = (
    SELECT k.id FROM app_installations k JOIN app_installations d ON d.id = app_subscriptions.installation_id
    WHERE k.org_id = d.org_id AND k.user_id = d.user_id AND k.provider = d.provider
      AND k.external_login IS d.external_login
    ORDER BY k.created_at, k.id LIMIT 1);
DELETE FROM app_installations WHERE id NOT IN (
    SELECT (SELECT k.id FROM app_installations k
            WHERE k.org_id = d.org_id AND k.user_id = d.user_id AND k.provider = d.provider
              AND k.external_login IS d.external_login
            ORDER BY k.created_at, k.id LIMIT 1)
    FROM app_installations d);
CREATE UNIQUE INDEX app_installations_account
    ON app_installations(org_id, user_id, provider, external_login);
)sql"},
    };
    // The static list is built on the first call and kept until the program ends, so callers may
    // hold references to its entries while they loop. C++ initialises it once even when two
    // threads make the first call together.
    return list;
}

} // namespace

// Number of the last step applied to this database, 0 when there was none. SQLite keeps
// user_version in the header of the database file, so it can be read before any table exists. The
// meta table of step 1 could not serve here, as a new database does not have it yet.
int schema_version(Db& db) {
    return static_cast<int>(db.one("PRAGMA user_version")->integer(0));
}

// Applies the steps above the database's number, lowest first, and can be called on every start. A
// new database at 0 runs the whole list. One at 14 skips fourteen entries, runs 15 and 16 and ends
// at 16; a second call then finds nothing to do and opens no transaction. A database whose number
// is above the last entry is left unchanged, without an error.
void migrate(Db& db) {
    int current = schema_version(db);
    for (const auto& m : migrations()) {
        // Everything up to the stored number counts as applied, whether or not that very script
        // ever ran. A step put in under a number already passed would thus reach new databases
        // only: one at 16 skips it for good, and the two schemas differ from then on. New work
        // therefore goes at the end, under a higher number.
        if (m.version <= current)
            continue;
        // Opened anew for each step, so that a step is applied whole or not at all. SQLite's
        // schema changes are transactional like its data changes, and so is the write to
        // user_version. If the process dies halfway through step 9, SQLite undoes the unfinished
        // part when the database is next used: it is back at 8 with steps 1 to 8 intact, and the
        // next call resumes with 9. One transaction around the whole loop would lose those
        // finished steps as well.
        Db::Transaction tx(db);
        db.exec(m.sql);
        db.exec("PRAGMA user_version = " + std::to_string(m.version));
        tx.commit();
    }
}

} // namespace quorvel
