// Channels and direct messages: list, create, rename, describe, delete, members.
#include "chat/routes.h"
#include "common/ids.h"
#include "common/json_util.h"
#include "common/text.h"

namespace quorvel {

namespace {

// Manages channels and direct messages, which share one table and differ by is_dm. Handlers
// authenticate, resolve the workspace or channel, check rights and input, and then write.
// Creating, deleting and inviting also send frames so that clients can update their channel lists.
// Who belongs to a channel is asked of chat.channels.audience, for public and private channels
// alike. Direct messages come into being through create_dm and are refused by the rename,
// description, delete and invite paths.
constexpr std::size_t kMaxChannelName = 80;
constexpr std::size_t kMaxDescription = 500;

// Renaming, describing and deleting belong to the channel's creator and to the
// workspace's owners and admins.
void require_channel_admin(ChatContext& chat, const Session& session, const ChannelRow& channel) {
    // Tested before any role, so even a workspace admin cannot change a direct message.
    if (channel.is_dm)
        fail(bad_request("Direct messages cannot be changed"));
    OrgScope scope = chat.base.auth.require_org(session);
    if (!scope.is_admin() && channel.created_by != session.user_id())
        fail(forbidden("Only the channel's creator or a workspace admin can change this channel"));
}

// NOCASE ignores the case of ASCII letters, so "News" and "news" collide. except_id leaves out the
// channel being renamed, which may therefore change only the case of its own name. Direct messages
// do not take part.
bool name_taken(ChatContext& chat, const std::string& org_id, const std::string& name,
                const std::string& except_id) {
    return chat.base.db
        .one("SELECT 1 FROM channels WHERE org_id = ? AND is_dm = 0 AND name = ? COLLATE NOCASE AND id <> ?",
             {org_id, name, except_id})
        .has_value();
}

// Emptiness and length are judged on the cleaned text, so a name that cleaning reduces to nothing
// is refused too.
std::string checked_name(const json& body) {
    std::string name = clean_name_text(required_string(body, "name"));
    if (name.empty())
        fail(bad_request("name is required"));
    check_length(name, "name", kMaxChannelName);
    return name;
}

// Absent and blank both give no value. For update_channel, which calls this only when the key is
// present, a description of spaces therefore clears the stored one to NULL. The limit applies
// after trimming.
std::optional<std::string> checked_description(const json& body) {
    auto description = optional_string(body, "description");
    if (!description)
        return std::nullopt;
    std::string trimmed = trim(*description);
    check_length(trimmed, "description", kMaxDescription);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

Response list_channels(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    json channels = json::array();
    for (const auto& channel : chat.channels.visible_channels(session.user_id(), scope.org_id))
        channels.push_back(channel_record(chat, channel, session.user_id()));
    return Response::ok({{"channels", channels}});
}

Response create_channel(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    const json& body = req.json_body();
    OrgScope scope = chat.base.auth.require_named_org(session, optional_string(body, "orgId").value_or(""));
    std::string name = checked_name(body);
    auto description = checked_description(body);
    bool is_public = optional_bool(body, "isPublic").value_or(true);
    if (name_taken(chat, scope.org_id, name, ""))
        fail(conflict("A channel with that name already exists"));
    Db::Transaction tx(chat.base.db);
    std::string id = chat.channels.create(scope.org_id, name, description, is_public, session.user_id());
    // A private channel needs its creator listed as a member, in the same transaction, or it could
    // exist with nobody in it. A public channel needs no such row, since every workspace member
    // already belongs to it.
    if (!is_public)
        chat.channels.add_member(id, session.user_id());
    tx.commit();
    ChannelRow channel = *chat.channels.find(id);
    to_audience(chat, channel,
                {{"type", "channel-membership-added"}, {"channelId", id}, {"orgId", scope.org_id}});
    return Response::created({{"channel", channel_record(chat, channel, session.user_id())}});
}

Response update_channel(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    require_channel_admin(chat, session, channel);
    const json& body = req.json_body();
    if (!body.contains("name") && !body.contains("description"))
        fail(bad_request("Nothing to change: send name or description"));
    // The description is checked after the new name has been written. If that check fails, the
    // function is left before the commit, so the rename does not take effect on its own.
    Db::Transaction tx(chat.base.db);
    if (body.contains("name")) {
        std::string name = checked_name(body);
        if (name_taken(chat, channel.org_id, name, channel.id))
            fail(conflict("A channel with that name already exists"));
        chat.base.db.run("UPDATE channels SET name = ? WHERE id = ?", {name, channel.id});
    }
    if (body.contains("description"))
        chat.base.db.run("UPDATE channels SET description = ? WHERE id = ?",
                         {checked_description(body), channel.id});
    tx.commit();
    return Response::ok(
        {{"channel", channel_record(chat, *chat.channels.find(channel.id), session.user_id())}});
}

Response delete_channel(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    require_channel_admin(chat, session, channel);
    // The client opens "general" by default and expects it to exist.
    if (to_lower_ascii(channel.name) == "general")
        fail(bad_request("The general channel cannot be deleted"));
    // Must be read before the DELETE, because afterwards there is no channel from which to work
    // out who should be told. That is also why the frames go out in a loop over this saved list
    // and not through to_audience.
    std::vector<std::string> audience = chat.channels.audience(channel);
    chat.base.db.run("DELETE FROM channels WHERE id = ?", {channel.id});
    json frame = {{"type", "channel-deleted"}, {"channelId", channel.id}};
    for (const auto& user : audience)
        chat.base.hub.to_user_in_org(user, channel.org_id, frame);
    chat.base.hub.forget_channel(channel.id);
    return Response::ok({{"ok", true}, {"channelId", channel.id}});
}

Response channel_members(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    json members = json::array();
    // Ids without a user record in the directory are skipped, so the list can be shorter than the
    // audience.
    for (const auto& id : chat.channels.audience(channel))
        if (auto user = chat.base.directory.user(id))
            members.push_back(member_json(*user));
    return Response::ok({{"members", members}});
}

Response invite_member(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    if (channel.is_dm)
        fail(bad_request("Direct messages cannot take more members"));
    if (channel.is_public)
        fail(bad_request("Every workspace member is already in a public channel"));
    std::string user_id = required_string(req.json_body(), "userId");
    // The role is looked up in the channel's own workspace. A malformed id and an unknown user get
    // the same 404.
    if (!is_valid_id(user_id) || !chat.base.directory.role_of(user_id, channel.org_id))
        fail(not_found("That user is not a member of this workspace"));
    // Inviting someone twice succeeds without a second row or a second frame.
    if (chat.channels.is_listed_member(channel.id, user_id))
        return Response::ok({{"ok", true}, {"alreadyMember", true}});
    chat.channels.add_member(channel.id, user_id);
    // Only the new member is told, since the channel is new to them alone.
    chat.base.hub.to_user_in_org(
        user_id, channel.org_id,
        {{"type", "channel-membership-added"}, {"channelId", channel.id}, {"orgId", channel.org_id}});
    return Response::ok({{"ok", true}});
}

Response create_dm(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    const json& body = req.json_body();
    OrgScope scope = chat.base.auth.require_named_org(session, optional_string(body, "orgId").value_or(""));
    std::string other = required_string(body, "otherUserId");
    if (!is_valid_id(other) || !chat.base.directory.role_of(other, scope.org_id))
        fail(not_found("That user is not a member of this workspace"));
    // Looked up before direct_message, which returns a channel whether or not one existed, so this
    // is how the handler knows if there is anything to announce. The smaller id comes first in the
    // key, so a pair has one key whoever opens the conversation: "b2" writing to "a1" and "a1"
    // writing to "b2" both give "a1:b2". The format must match the stored dm_key, or old
    // conversations would be announced as new.
    auto existing = chat.base.db.one(
        "SELECT id FROM channels WHERE org_id = ? AND dm_key = ?",
        {scope.org_id, std::min(other, session.user_id()) + ":" + std::max(other, session.user_id())});
    ChannelRow channel = chat.channels.direct_message(scope.org_id, session.user_id(), other);
    if (!existing)
        to_audience(
            chat, channel,
            {{"type", "channel-membership-added"}, {"channelId", channel.id}, {"orgId", scope.org_id}});
    return Response::ok({{"channel", channel_record(chat, channel, session.user_id())}});
}

} // namespace

// Direct messages have their own route only for opening them. Afterwards they are addressed by
// channel id like any other channel, for instance to list members.
void add_channel_routes(Router& router, ChatContext& chat) {
    router.add(Method::Get, "/channels", [&chat](Request& r) { return list_channels(chat, r); });
    router.add(Method::Post, "/channels", [&chat](Request& r) { return create_channel(chat, r); });
    router.add(Method::Patch, "/channels/{channelId}",
               [&chat](Request& r) { return update_channel(chat, r); });
    router.add(Method::Delete, "/channels/{channelId}",
               [&chat](Request& r) { return delete_channel(chat, r); });
    router.add(Method::Get, "/channels/{channelId}/members",
               [&chat](Request& r) { return channel_members(chat, r); });
    router.add(Method::Post, "/channels/{channelId}/invite",
               [&chat](Request& r) { return invite_member(chat, r); });
    router.add(Method::Post, "/dms", [&chat](Request& r) { return create_dm(chat, r); });
}

} // namespace quorvel
