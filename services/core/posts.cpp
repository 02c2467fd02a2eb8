// Posts of a workspace and their comments. Every member of the workspace reads and
// comments; only the author edits, and the author or an owner or admin deletes.
#include "core/posts.h"

#include "common/ids.h"
#include "common/json_util.h"
#include "common/time_util.h"
#include "core/routes.h"

namespace quorvel {

namespace {

// Upper bounds that post_fields and comment_text pass to check_length. Creating and editing go
// through the same helpers, so an edit is held to the same limits as the first text. insert_post
// and insert_post_comment do not apply them; that is left to their callers.
constexpr std::size_t kMaxTitleLength = 200;
constexpr std::size_t kMaxContentLength = 100'000;
constexpr std::size_t kMaxCommentLength = 4'000;
constexpr int kRecentCommenters = 3;

// Rows built from this list are read by position: 0 is the id, 3 the author, 8 the workspace and 9
// the comment count, so a column added in the middle shifts the later ones. A query using it must
// alias posts as p and users as u. The LEFT JOIN in those queries keeps a post whose author has no
// users row; COALESCE then gives empty names instead of NULL.
constexpr const char* kPostColumns =
    "p.id, p.title, p.content, p.author_id, COALESCE(u.first_name, ''), COALESCE(u.last_name, ''), "
    "p.created_at, p.updated_at, p.org_id, "
    "(SELECT COUNT(*) FROM post_comments c WHERE c.post_id = p.id)";
// Eight columns, 0 to 7, read by position in comment_json. comment_in_scope appends p.org_id,
// which lands at 8 and decides whether the caller may see the comment, so adding a column here
// means moving that index too.
constexpr const char* kCommentColumns =
    "c.id, c.author_id, COALESCE(u.first_name, ''), COALESCE(u.last_name, ''), c.content, c.created_at, "
    "c.updated_at, c.post_id";

// Needs a row selected with kPostColumns. The commenters take a query of their own, so list_posts
// runs one query for the posts and one more for each post it returns.
json post_json(ServiceContext& ctx, const Row& row) {
    // Grouping by author folds repeated comments into the latest one: if A comments at 100 and 300
    // and B at 200, the rows are A with 300, then B with 200. Authors whose last comments share a
    // millisecond are ordered by the higher rowid. A post without comments keeps the empty array,
    // so the field is present in the answer either way.
    json commenters = json::array();
    // The latest distinct commenters, newest first.
    for (const auto& c :
         ctx.db.all("SELECT c.author_id, COALESCE(u.first_name, ''), COALESCE(u.last_name, ''), "
                    "MAX(c.created_at) AS last, MAX(c.rowid) AS latest FROM post_comments c "
                    "LEFT JOIN users u ON u.id = c.author_id "
                    "WHERE c.post_id = ? GROUP BY c.author_id ORDER BY last DESC, latest DESC LIMIT ?",
                    {row.text(0), kRecentCommenters}))
        commenters.push_back({{"id", c.text(0)}, {"first_name", c.text(1)}, {"last_name", c.text(2)}});
    return {{"id", row.text(0)},
            {"title", row.text(1)},
            {"content", row.text(2)},
            {"author_id", row.text(3)},
            {"author_first_name", row.text(4)},
            {"author_last_name", row.text(5)},
            {"created_at", iso8601(row.integer(6))},
            {"updated_at", iso8601(row.integer(7))},
            {"comment_count", row.integer(9)},
            {"recent_commenters", commenters}};
}

// Takes rows from list_comments and load_comment alike, because both selects begin with
// kCommentColumns. The post id at index 7 is not sent.
json comment_json(const Row& row) {
    return {{"id", row.text(0)},
            {"author_id", row.text(1)},
            {"author_first_name", row.text(2)},
            {"author_last_name", row.text(3)},
            {"content", row.text(4)},
            {"created_at", iso8601(row.integer(5))},
            {"updated_at", iso8601(row.integer(6))}};
}

// The post, when it belongs to the caller's workspace; anything else is not found.
Row post_in_scope(ServiceContext& ctx, const OrgScope& scope, const std::string& id) {
    // A malformed id is answered with 400 before any query runs; a well-formed but unknown one
    // gets 404 below.
    if (!is_valid_id(id))
        fail(bad_request("Invalid post id"));
    auto row = ctx.db.one(std::string("SELECT ") + kPostColumns +
                              " FROM posts p LEFT JOIN users u ON u.id = p.author_id WHERE p.id = ?",
                          {id});
    // A missing post and a post of another workspace get the same answer, so the reply does not
    // reveal that a foreign id exists. The dereference below relies on fail not returning.
    if (!row || row->text(8) != scope.org_id)
        fail(not_found("Post not found"));
    return *row;
}

// Comments carry no workspace of their own, so it is taken from the post. The inner join on posts
// means a comment without its post is not found, while the left join on users keeps one whose
// author row is gone.
Row comment_in_scope(ServiceContext& ctx, const OrgScope& scope, const std::string& id) {
    if (!is_valid_id(id))
        fail(bad_request("Invalid comment id"));
    auto row = ctx.db.one(std::string("SELECT ") + kCommentColumns +
                              ", p.org_id FROM post_comments c JOIN posts p ON p.id = c.post_id "
                              "LEFT JOIN users u ON u.id = c.author_id WHERE c.id = ?",
                          {id});
    if (!row || row->text(8) != scope.org_id)
        fail(not_found("Comment not found"));
    return *row;
}

// Reads a comment without a workspace check and dereferences the result untested. Call it only
// with an id that was just inserted or has passed comment_in_scope.
Row load_comment(ServiceContext& ctx, const std::string& id) {
    return *ctx.db.one(std::string("SELECT ") + kCommentColumns +
                           " FROM post_comments c LEFT JOIN users u ON u.id = c.author_id WHERE c.id = ?",
                       {id});
}

struct PostFields {
    std::string title;
    std::string content;
};

// Both fields are required, for updates as well, so a PUT replaces title and content together and
// cannot change just one of them.
PostFields post_fields(const json& body) {
    PostFields fields{required_string(body, "title"), required_string(body, "content")};
    check_length(fields.title, "title", kMaxTitleLength);
    check_length(fields.content, "content", kMaxContentLength);
    return fields;
}

std::string comment_text(const json& body) {
    std::string content = required_string(body, "content");
    check_length(content, "content", kMaxCommentLength);
    return content;
}

Response list_posts(ServiceContext& ctx, Request& req) {
    OrgScope scope = ctx.auth.require_org(ctx.auth.require(req));
    json posts = json::array();
    // The id breaks ties between posts created in the same millisecond, which keeps the order the
    // same from one call to the next.
    for (const auto& row :
         ctx.db.all(std::string("SELECT ") + kPostColumns +
                        " FROM posts p LEFT JOIN users u ON u.id = p.author_id WHERE p.org_id = ? "
                        "ORDER BY p.created_at DESC, p.id DESC",
                    {scope.org_id}))
        posts.push_back(post_json(ctx, row));
    return Response::ok({{"posts", posts}});
}

// The workspace and the author come from the session, not from the body, so a client cannot post
// under another name or into another workspace.
Response create_post(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_org(session);
    PostFields fields = post_fields(req.json_body());
    std::string id =
        insert_post(ctx, scope.org_id, session.user_id(), fields.title, fields.content, ctx.clock.now_ms());
    // The stored row is read back because the answer needs the author's names and the comment
    // count, which the insert does not have.
    return Response::created({{"post", post_json(ctx, post_in_scope(ctx, scope, id))}});
}

Response get_post(ServiceContext& ctx, Request& req) {
    OrgScope scope = ctx.auth.require_org(ctx.auth.require(req));
    return Response::ok({{"post", post_json(ctx, post_in_scope(ctx, scope, req.param("postId")))}});
}

Response update_post(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_org(session);
    Row post = post_in_scope(ctx, scope, req.param("postId"));
    // Admins get no exception here, unlike in delete_post. The check comes before the body is
    // read, so another member gets 403 even when the body is invalid.
    if (post.text(3) != session.user_id())
        fail(forbidden("Only the author can edit this post"));
    PostFields fields = post_fields(req.json_body());
    ctx.db.run("UPDATE posts SET title = ?, content = ?, updated_at = ? WHERE id = ?",
               {fields.title, fields.content, ctx.clock.now_ms(), post.text(0)});
    // `post` still holds the values from before the update, so the row is loaded again to answer
    // with the new text and updated_at.
    return Response::ok({{"post", post_json(ctx, post_in_scope(ctx, scope, post.text(0)))}});
}

Response delete_post(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_org(session);
    Row post = post_in_scope(ctx, scope, req.param("postId"));
    if (post.text(3) != session.user_id() && !scope.is_admin())
        fail(forbidden("Only the author or a workspace admin can delete this post"));
    // Both deletes share one transaction, so a post cannot be left standing without its comments,
    // nor comments without their post. Comments go first, so at no step do they refer to a deleted
    // post.
    Db::Transaction tx(ctx.db);
    ctx.db.run("DELETE FROM post_comments WHERE post_id = ?", {post.text(0)});
    ctx.db.run("DELETE FROM posts WHERE id = ?", {post.text(0)});
    tx.commit();
    return Response::ok({{"success", true}});
}

Response list_comments(ServiceContext& ctx, Request& req) {
    OrgScope scope = ctx.auth.require_org(ctx.auth.require(req));
    // The comment query filters by post id alone; this lookup is what ties that post to the
    // caller's workspace.
    Row post = post_in_scope(ctx, scope, req.param("postId"));
    json comments = json::array();
    // Newest first, as the screen puts a new comment first.
    for (const auto& row :
         ctx.db.all(std::string("SELECT ") + kCommentColumns +
                        " FROM post_comments c LEFT JOIN users u ON u.id = c.author_id WHERE c.post_id = ? "
                        "ORDER BY c.created_at DESC, c.rowid DESC",
                    {post.text(0)}))
        comments.push_back(comment_json(row));
    return Response::ok({{"comments", comments}});
}

// Any member of the workspace may comment, so post_in_scope is the only check on the post. Its id
// is taken from the loaded row, and load_comment may then read the new comment without a scope
// check.
Response add_comment(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_org(session);
    Row post = post_in_scope(ctx, scope, req.param("postId"));
    std::string content = comment_text(req.json_body());
    std::string id = insert_post_comment(ctx, post.text(0), session.user_id(), content, ctx.clock.now_ms());
    return Response::created({{"comment", comment_json(load_comment(ctx, id))}});
}

Response update_comment(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_org(session);
    Row comment = comment_in_scope(ctx, scope, req.param("commentId"));
    // Index 1 is the author in kCommentColumns, whereas post rows hold the author at 3.
    if (comment.text(1) != session.user_id())
        fail(forbidden("Only the author can edit this comment"));
    std::string content = comment_text(req.json_body());
    ctx.db.run("UPDATE post_comments SET content = ?, updated_at = ? WHERE id = ?",
               {content, ctx.clock.now_ms(), comment.text(0)});
    return Response::ok({{"comment", comment_json(load_comment(ctx, comment.text(0)))}});
}

Response delete_comment(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_org(session);
    Row comment = comment_in_scope(ctx, scope, req.param("commentId"));
    // The right to delete rests on the comment's author or an admin role. The author of the post
    // has no special right over comments left on it.
    if (comment.text(1) != session.user_id() && !scope.is_admin())
        fail(forbidden("Only the author or a workspace admin can delete this comment"));
    ctx.db.run("DELETE FROM post_comments WHERE id = ?", {comment.text(0)});
    return Response::ok({{"success", true}});
}

} // namespace

// Checks neither lengths nor membership; create_post does both before calling. created_at and
// updated_at get the same `at`, so they differ only once the post has been edited.
std::string insert_post(ServiceContext& ctx, const std::string& org_id, const std::string& author_id,
                        const std::string& title, const std::string& content, std::int64_t at) {
    std::string id = random_id();
    ctx.db.run("INSERT INTO posts (id, org_id, author_id, title, content, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               {id, org_id, author_id, title, content, at, at});
    return id;
}

// Takes the post id as given, so the caller must already have established that the post exists and
// is in scope, as add_comment does through post_in_scope.
std::string insert_post_comment(ServiceContext& ctx, const std::string& post_id, const std::string& author_id,
                                const std::string& content, std::int64_t at) {
    std::string id = random_id();
    ctx.db.run("INSERT INTO post_comments (id, post_id, author_id, content, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {id, post_id, author_id, content, at, at});
    return id;
}

// The handlers hold `ctx` by reference, so it must outlive the router. The names in braces must
// match the req.param calls: "postId" for posts, "commentId" for single comments. A single comment
// is addressed without its post, which comment_in_scope finds by join.
void add_post_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Get, "/posts", [&ctx](Request& r) { return list_posts(ctx, r); });
    router.add(Method::Post, "/posts", [&ctx](Request& r) { return create_post(ctx, r); });
    router.add(Method::Get, "/posts/{postId}", [&ctx](Request& r) { return get_post(ctx, r); });
    router.add(Method::Put, "/posts/{postId}", [&ctx](Request& r) { return update_post(ctx, r); });
    router.add(Method::Delete, "/posts/{postId}", [&ctx](Request& r) { return delete_post(ctx, r); });
    router.add(Method::Get, "/posts/{postId}/comments", [&ctx](Request& r) { return list_comments(ctx, r); });
    router.add(Method::Post, "/posts/{postId}/comments", [&ctx](Request& r) { return add_comment(ctx, r); });
    router.add(Method::Put, "/comments/{commentId}", [&ctx](Request& r) { return update_comment(ctx, r); });
    router.add(Method::Delete, "/comments/{commentId}",
               [&ctx](Request& r) { return delete_comment(ctx, r); });
}

} // namespace quorvel
