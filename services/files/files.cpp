// Uploads, the CDN, the workspace's file list and the audio renditions.
#include "files/files.h"

#include "common/ids.h"
#include "common/json_util.h"
#include "common/text.h"
#include "common/throttle.h"
#include "common/time_util.h"
#include "files/ranges.h"
#include "files/upload_body.h"

#include <algorithm>
#include <cctype>
#include <glib.h>
#include <glib/gstdio.h>
#include <memory>
#include <optional>
#include <set>

namespace quorvel {

using nlohmann::json;

namespace {

// Takes Base64 uploads as they stream in, lists them, serves their bytes with ranges, and makes
// Opus copies of WAV audio on a worker. An upload's decoded bytes go into numbered pieces under a
// random key; only when the whole body has passed its checks are the blob row and the file row
// committed together, and that blob row is what marks the pieces as belonging to a finished file.
// Sending a message then takes two steps: attachments_for checks the ids and builds the records,
// and bind_attachments ties the files to the message. A rendition may finish before or after that,
// so its callback reads the file row again to decide whether a stored message needs its copy of
// the record replaced.
constexpr const char* kBucket = "quorvel-stand-in";
constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::size_t kMaxContentTypeBytes = 255;

// One row of the files table. The message and reply ids stay empty until bind_attachments runs,
// and a reply's file has both. The transcode status is empty for a file that never had a rendition
// started, then goes from "processing" to "completed" or "failed".
struct FileRow {
    std::string id;
    std::string org_id;
    std::string key;
    std::string name;
    std::int64_t size = 0;
    std::string content_type;
    std::string uploaded_by;
    std::int64_t created_at = 0;
    std::string target_type;
    std::string target_id;
    std::optional<std::string> message_id;
    std::optional<std::string> reply_id;
    std::optional<std::string> transcoded_key;
    std::optional<std::string> transcoded_content_type;
    std::optional<std::string> transcode_status;
    std::optional<std::string> transcode_error;
};

// The order matters: file_from reads these columns by position, so a column added here needs the
// same place in FileRow and in the index list below.
constexpr const char* kFileColumns =
    "id, org_id, storage_key, name, size, content_type, uploaded_by, created_at, target_type, target_id, "
    "message_id, reply_id, transcoded_key, transcoded_content_type, transcode_status, transcode_error";

// Fills FileRow by position, so three orders must agree: the struct's fields, kFileColumns and
// these indexes. Several neighbours are plain strings, and swapping two of them would still
// compile.
FileRow file_from(const Row& r) {
    return {r.text(0),           r.text(1),           r.text(2),           r.text(3),
            r.integer(4),        r.text(5),           r.text(6),           r.integer(7),
            r.text(8),           r.text(9),           r.optional_text(10), r.optional_text(11),
            r.optional_text(12), r.optional_text(13), r.optional_text(14), r.optional_text(15)};
}

std::optional<FileRow> find_file(Db& db, const std::string& id) {
    auto row = db.one(std::string("SELECT ") + kFileColumns + " FROM files WHERE id = ?", {id});
    if (!row)
        return std::nullopt;
    return file_from(*row);
}

// Without a cdn_base callback the result is a path from the root, such as "/files/abc" for the key
// "files/abc", which has the shape of the route that serves it.
std::string cdn_url(FileContext& files, const std::string& key) {
    return (files.cdn_base ? files.cdn_base() : std::string()) + "/" + key;
}

json null_or(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

// The shape clients get in upload answers, in a message's stored attachments and in rendition
// frames. Messages keep a copy of it, so a later change to the file row reaches them only through
// refresh_stored, which finds the copy by "id".
json record_of(FileContext& files, const FileRow& f) {
    std::string created = iso8601(f.created_at);
    return {{"id", f.id},
            {"key", f.key},
            {"url", cdn_url(files, f.key)},
            {"name", f.name},
            {"size", f.size},
            {"contentType", f.content_type},
            {"bucket", kBucket},
            {"createdAt", created},
            {"uploadedAt", created},
            {"uploadedBy", f.uploaded_by},
            {"transcodedUrl", f.transcoded_key ? json(cdn_url(files, *f.transcoded_key)) : json(nullptr)},
            {"transcodedContentType", null_or(f.transcoded_content_type)},
            {"transcodeStatus", null_or(f.transcode_status)},
            {"transcodeError", null_or(f.transcode_error)}};
}

std::string lower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // the bytes of non-ASCII text can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A recorded voice message: the one kind the stand-in makes a rendition of.
bool is_wav(const std::string& content_type) {
    // Parameters are cut off first, so "audio/WAV;rate=8000" counts as "audio/wav". With no ";"
    // find gives npos and substr keeps the whole text.
    std::string type = lower(content_type.substr(0, content_type.find(';')));
    return type == "audio/wav" || type == "audio/x-wav" || type == "audio/wave" || type == "audio/vnd.wave";
}

// A file name as given, minus what could harm a header or a log or disguise the
// name (controls, direction overrides), cut to a bounded length on a character
// boundary. The name never reaches a path; storage uses the random key.
std::string clean_name(const std::string& name) {
    std::string out = clean_name_text(name);
    if (out.size() > kMaxNameBytes) {
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte (10xxxxxx).
        // If a two-byte character sits at 1023 and 1024, the cut moves from 1024 to 1023 and the
        // whole character goes, instead of leaving half of it at the end.
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out.empty() ? "file" : out;
}

// A stored type is a well-formed "type/subtype" of a known top-level type, lower
// case and without parameters, since it goes back out as a header; anything else
// is stored as plain bytes.
std::string clean_content_type(const std::string& type) {
    constexpr const char* kFallback = "application/octet-stream";
    static const std::set<std::string, std::less<>> kTopLevel = {"application", "audio", "font",
                                                                 "image",       "text",  "video"};
    // "Image/PNG; q=1" becomes "image/png" here. Trimming comes after the cut, so blanks before
    // the ";" go too.
    std::string bare = lower(trim(type.substr(0, type.find(';'))));
    auto slash = bare.find('/');
    if (slash == std::string::npos || bare.size() > kMaxContentTypeBytes ||
        !kTopLevel.contains(bare.substr(0, slash)))
        return kFallback;
    // The subtype's grammar: a letter or digit, then letters, digits and !#$&-^_.+
    std::string_view subtype = std::string_view(bare).substr(slash + 1);
    auto allowed = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
    };
    // The empty test has to come first, since front() on an empty view is undefined. It catches a
    // type such as "image/", which has a slash but no subtype.
    if (subtype.empty() || subtype.size() > 127 ||
        !std::isalnum(static_cast<unsigned char>(subtype.front())) ||
        !std::all_of(subtype.begin(), subtype.end(), allowed))
        return kFallback;
    return bare;
}

std::string new_key(const std::string& org_id) {
    // Only random parts: nothing the uploader chose can shape the key.
    (void)org_id;
    // The "files/" prefix is also the first path segment of the CDN route, and serve joins the
    // request's segments back into this key. Changing it here alone would leave new files
    // unreachable.
    return "files/" + random_token(24);
}

// Each finished file needs a row here even if its bytes are in pieces: serve starts from this
// table, and forget_unfinished_uploads deletes pieces whose key has no row in it.
void put_blob(Db& db, const std::string& key, const std::string& content_type, const std::string& data) {
    db.run("INSERT INTO file_blobs (storage_key, content_type, data) VALUES (?, ?, ?)",
           {key, content_type, data});
}

// An upload's bytes are stored in pieces of this size as they arrive, each in a short
// write of its own, so that no step holds the file or keeps the main loop long.
constexpr std::size_t kChunkBytes = 256 * 1024;

void put_chunk(Db& db, const std::string& key, std::int64_t seq, const std::string& data) {
    db.run("INSERT INTO file_chunks (storage_key, seq, data) VALUES (?, ?, ?)", {key, seq, data});
}

// Harmless for a key without pieces: the statement then matches no rows.
void drop_chunks(Db& db, const std::string& key) {
    db.run("DELETE FROM file_chunks WHERE storage_key = ?", {key});
}

// A file's bytes: what its blob row holds (files stored whole), then its pieces in order.
std::string stored_bytes(Db& db, const std::string& key, const std::string& whole) {
    // Either part may be empty. Files from store_file and encoded renditions have all their bytes
    // in the blob row, while streamed uploads have an empty blob and only pieces. The result holds
    // the complete file in memory.
    std::string data = whole;
    for (const auto& piece : db.all("SELECT data FROM file_chunks WHERE storage_key = ? ORDER BY seq", {key}))
        data += piece.text(0);
    return data;
}

// --- renditions -------------------------------------------------------------

struct Rendition {
    std::optional<std::string> data; // nothing: no encoder here, the original stands
    // Read together with data: no data and an empty error means there is no encoder, no data and a
    // text here means that encoding failed.
    std::string error;
};

// Runs on a worker: the WAV through GStreamer into Ogg Opus, in a private temp dir.
Rendition encode_opus(const std::string& wav) {
    // GLib returns an allocated string, so it is copied and freed at once and the returns below
    // need not release it.
    gchar* tool = g_find_program_in_path("gst-launch-1.0");
    // An empty Rendition is not a failure: start_rendition answers it by letting the original file
    // serve as its own rendition.
    if (!tool)
        return {};
    std::string tool_path = tool;
    g_free(tool);
    GError* error = nullptr;
    // Creates a fresh directory with a unique name, so fixed file names inside it cannot collide
    // between encodings that run at the same time.
    gchar* dir = g_dir_make_tmp("quorvel-transcode-XXXXXX", &error);
    if (!dir) {
        std::string message = error ? error->message : "no temporary directory";
        g_clear_error(&error);
        return {std::nullopt, message};
    }
    std::string in = std::string(dir) + "/in.wav", out = std::string(dir) + "/out.ogg";
    Rendition result;
    if (!g_file_set_contents(in.c_str(), wav.data(), static_cast<gssize>(wav.size()), &error)) {
        result.error = error->message;
    } else {
        std::string in_arg = "location=" + in, out_arg = "location=" + out;
        // The arguments go to the program directly, without a shell, so "!" needs no quoting. The
        // array holds pointers into the strings above, which must live until the spawn returns,
        // and the closing nullptr marks its end.
        const gchar* argv[] = {tool_path.c_str(),
                               "-q",
                               "filesrc",
                               in_arg.c_str(),
                               "!",
                               "wavparse",
                               "!",
                               "audioconvert",
                               "!",
                               "audioresample",
                               "!",
                               "opusenc",
                               "!",
                               "oggmux",
                               "!",
                               "filesink",
                               out_arg.c_str(),
                               nullptr};
        gint status = 0;
        gchar* err_text = nullptr;
        // Two kinds of failure are told apart: this call is false when the program could not be
        // run, and the wait status below shows whether it ran but ended badly. The encoder's error
        // output is collected for that second case.
        if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                          nullptr, nullptr, &err_text, &status, &error)) {
            result.error = error->message;
        } else if (!g_spawn_check_wait_status(status, nullptr)) {
            result.error = std::string("encoder failed: ") + (err_text ? err_text : "");
        } else {
            gchar* bytes = nullptr;
            gsize length = 0;
            // An empty output file counts as a failure although reading it succeeds. GLib sets no
            // error then, which is why the message below has a fallback text.
            if (g_file_get_contents(out.c_str(), &bytes, &length, &error) && length > 0)
                result.data = std::string(bytes, length);
            else
                result.error = error ? error->message : "the encoder wrote nothing";
            g_free(bytes);
        }
        // Stays null when the program never started; g_free accepts null.
        g_free(err_text);
    }
    g_clear_error(&error);
    // Both files go before the directory, because g_rmdir removes only an empty one. The output
    // may not exist after a failure, and the result of the unlink is ignored for that reason.
    g_unlink(in.c_str());
    g_unlink(out.c_str());
    g_rmdir(dir);
    g_free(dir);
    return result;
}

// Replaces the attachment's record in the stored message or reply that holds it.
void refresh_stored(FileContext& files, const FileRow& f, const json& record) {
    // The table name is joined into the SQL text, which is acceptable only because both calls
    // below pass a literal. The id is bound as a parameter.
    auto update = [&](const char* table, const std::string& id) {
        auto row = files.base.db.one(std::string("SELECT attachments FROM ") + table + " WHERE id = ?", {id});
        if (!row)
            return;
        // The last argument turns off exceptions: text that is not JSON gives a discarded value,
        // which is not an array, and the row is then left as it was.
        json list = json::parse(row->text(0), nullptr, false);
        if (!list.is_array())
            return;
        for (auto& item : list)
            if (item.is_object() && item.value("id", "") == f.id)
                item = record;
        files.base.db.run(std::string("UPDATE ") + table + " SET attachments = ? WHERE id = ?",
                          {list.dump(), id});
    };
    // The reply is tested first because a reply's file also has a message id, that of the parent
    // message. Testing the message first would search the parent for an attachment it does not
    // hold.
    if (f.reply_id)
        update("thread_replies", *f.reply_id);
    else if (f.message_id)
        update("messages", *f.message_id);
}

void announce_rendition(FileContext& files, const FileRow& f) {
    if (!f.message_id)
        return; // not sent yet: the message will carry the finished record
    // A task-card file has a card's id in target_id, so that id must not be used to look up a
    // channel.
    auto channel = files.channels.find(f.target_type == "task-card" ? "" : f.target_id);
    if (!channel)
        return;
    json record = record_of(files, f);
    // The stored copy is updated before the frame goes out, so a client that reloads the message
    // on receiving it reads the same record.
    refresh_stored(files, f, record);
    // Either the message list or the pair of reply lists is filled. For reply 7 under message 3
    // the frame has threadReplyIds ["thread-7"], parentMessageIds ["3"] and an empty messageIds.
    json frame = {{"type", "attachment-transcode-updated"},
                  {"channelId", channel->id},
                  {"attachment", record},
                  {"messageIds", f.reply_id ? json::array() : json::array({*f.message_id})},
                  {"threadReplyIds", f.reply_id ? json::array({"thread-" + *f.reply_id}) : json::array()},
                  {"parentMessageIds", f.reply_id ? json::array({*f.message_id}) : json::array()}};
    files.base.hub.to_channel(channel->id, frame);
}

// Expects the file's row to be committed already, because the callback looks it up by id. The
// bytes are captured by copy, as the caller's string may be gone when the worker runs; the
// FileContext is captured by reference and must outlive the job.
void start_rendition(FileContext& files, const std::string& file_id, const std::string& wav) {
    files.base.db.run("UPDATE files SET transcode_status = 'processing' WHERE id = ?", {file_id});
    files.base.workers.run<Rendition>(
        [wav] { return encode_opus(wav); },
        [&files, file_id](const std::function<Rendition()>& result) {
            try {
                // The row is read anew because time has passed since the job was queued. If it is
                // gone, the result is dropped and no blob is written for it.
                auto f = find_file(files.base.db, file_id);
                if (!f)
                    return;
                Rendition done = result();
                if (done.data) {
                    // "files/abc" becomes "files/abc.ogg", still a single name below "files/", so
                    // the same CDN route serves it. The file row's transcoded_key is what lets
                    // serve find the blob.
                    std::string key = f->key + ".ogg";
                    put_blob(files.base.db, key, "audio/ogg", *done.data);
                    files.base.db.run(
                        "UPDATE files SET transcoded_key = ?, transcoded_content_type = 'audio/ogg', "
                        "transcode_status = 'completed', transcode_error = NULL WHERE id = ?",
                        {key, file_id});
                } else if (done.error.empty()) {
                    // No encoder on this machine: the original is the rendition.
                    files.base.db.run(
                        "UPDATE files SET transcoded_key = storage_key, transcoded_content_type = "
                        "content_type, transcode_status = 'completed' WHERE id = ?",
                        {file_id});
                } else {
                    files.base.db.run(
                        "UPDATE files SET transcode_status = 'failed', transcode_error = ? WHERE id = ?",
                        {done.error.substr(0, 500), file_id});
                }
                // Fetched again because f was read before the updates above and still has the
                // earlier status and no rendition key.
                announce_rendition(files, *find_file(files.base.db, file_id));
            } catch (const std::exception& e) {
                g_warning("rendition of %s failed: %s", file_id.c_str(), e.what());
            }
        });
}

// --- routes -----------------------------------------------------------------

// Where an upload may go: a channel the caller sees (message, direct message,
// thread reply) or a board card of their workspace; anything else is not found.
void check_target(FileContext& files, const Session& session, const std::string& org_id,
                  const std::string& type, const std::string& target_id) {
    // A missing channel, one of another workspace and one the caller may not see all give the same
    // answer, so the reply does not reveal that a hidden channel exists.
    if (type == "channel" || type == "dm" || type == "thread") {
        auto channel = files.channels.find(target_id);
        if (!channel || channel->org_id != org_id || !files.channels.can_see(session.user_id(), *channel))
            fail(not_found("Channel not found"));
        return;
    }
    if (type == "task-card") {
        if (target_id.empty() || target_id.size() > 128)
            fail(bad_request("targetId is required"));
        // The check is an optional callback. If it is not set, every card is answered as not found
        // instead of being accepted unchecked.
        if (!files.card_exists || !files.card_exists(org_id, target_id))
            fail(not_found("Card not found"));
        return;
    }
    fail(bad_request("targetType must be channel, dm, thread or task-card"));
}

std::string limit_text(std::size_t bytes) {
    // A limit of 26214400 bytes reads "25 MiB", while 1500000 is not a whole number of MiB and
    // reads "1500000 bytes".
    constexpr std::size_t mib = 1024 * 1024;
    return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes) + " bytes";
}

// The slot of one upload in progress of one user, held by its sink.
class UploadSlot {
  public:
    // The map's operator[] creates a missing entry with zero, so a user's first upload counts from
    // there to one.
    UploadSlot(FileContext& files, std::string user_id) : m_files(files), m_user_id(std::move(user_id)) {
        ++m_files.uploads_in_progress[m_user_id];
    }
    ~UploadSlot() {
        // The entry is erased when it reaches zero, so the map holds only users with an upload
        // running and does not grow with each user who ever uploaded.
        auto it = m_files.uploads_in_progress.find(m_user_id);
        if (it != m_files.uploads_in_progress.end() && --it->second == 0)
            m_files.uploads_in_progress.erase(it);
    }
    // A copy would run the destructor twice for one increment and free a slot that is still in
    // use.
    UploadSlot(const UploadSlot&) = delete;
    UploadSlot& operator=(const UploadSlot&) = delete;

  private:
    FileContext& m_files;
    std::string m_user_id;
};

// One upload's body as it arrives: the file's Base64 decoded into pieces stored under a
// fresh key; the other fields read once the body is complete, with the checks they
// always had. Nothing stays of an upload that is refused or cut off.
class UploadSink : public BodySink {
  public:
    // Members are initialised in the order they are declared, not in the order written here. The
    // slot reads m_session and the key reads m_org, so those two must stay declared before m_slot
    // and m_key.
    UploadSink(FileContext& files, Session session, OrgScope org)
        : m_files(files), m_session(std::move(session)), m_org(std::move(org)),
          m_slot(files, m_session.user_id()), m_key(new_key(m_org.org_id)), m_reader(kUploadFieldsLimit) {}
    ~UploadSink() override {
        // This is the one place where a refused or broken upload is cleaned up: any exit before
        // finish sets m_kept arrives here. A destructor must not throw, so a database error is
        // only logged, and forget_unfinished_uploads can remove the pieces later.
        if (m_kept || m_pieces == 0)
            return;
        try {
            drop_chunks(m_files.base.db, m_key);
        } catch (const std::exception& e) {
            g_warning("an unfinished upload's pieces stay until the next start: %s", e.what());
        }
    }

    void write(std::string_view bytes) override {
        m_reader.feed(bytes, m_piece);
        // The size is a threshold, not an exact length: a piece holds whatever has been decoded
        // when it is reached, so pieces can be larger and differ in size. Only their order matters
        // when they are read back.
        if (m_piece.size() >= kChunkBytes)
            store_piece();
    }

    Response finish() override;

  private:
    void store_piece() {
        // Counted before the test and also for bytes that are not stored, so once the limit is
        // passed all later pieces are skipped too. With a 1 MiB limit and 256 KiB pieces, the
        // fourth brings the count to exactly 1048576 and is stored; a fifth is not.
        m_decoded += m_piece.size();
        // Beyond the limit nothing more is stored; the answer will be 413.
        if (!m_piece.empty() && m_decoded <= m_files.base.config.max_upload_bytes)
            put_chunk(m_files.base.db, m_key, static_cast<std::int64_t>(m_pieces++), m_piece);
        // Cleared whether or not the piece was stored, so an oversized body does not pile up in
        // memory.
        m_piece.clear();
    }

    FileContext& m_files;
    Session m_session;
    OrgScope m_org;
    UploadSlot m_slot;
    std::string m_key;
    UploadBodyReader m_reader;
    std::string m_piece; // decoded bytes not stored yet
    std::size_t m_decoded = 0;
    // Serves as the next piece's sequence number and tells the destructor whether there is
    // anything to delete.
    std::size_t m_pieces = 0;
    // Set only after the commit in finish; from then on the destructor leaves the pieces alone.
    bool m_kept = false;
};

Response UploadSink::finish() {
    UploadBodyReader::Result streamed = m_reader.finish();
    // Tested before the fields are parsed, so an overlong set of fields is answered with 413 and
    // not as malformed JSON.
    if (streamed.fields_too_large)
        fail({413, "Request body too large"});
    // The other fields, read as any JSON body is (with "fileData" as an empty string).
    Request fields;
    fields.body = std::move(streamed.fields);
    const json& body = fields.json_body();
    if (streamed.file_strings > 1)
        fail(bad_request("fileData must be given once"));
    std::string type = required_string(body, "targetType");
    std::string target_id = id_text(body.value("targetId", json()));
    // The target is checked before anything about the file, so a caller who may not post there
    // gets that answer whatever the file is like.
    check_target(m_files, m_session, m_org.org_id, type, target_id);
    // Missing values are not errors here: without a name the file is called "file", and without a
    // type it becomes "application/octet-stream".
    std::string name = clean_name(optional_string(body, "fileName").value_or(""));
    std::string content_type = clean_content_type(optional_string(body, "contentType").value_or(""));
    const std::size_t max = m_files.base.config.max_upload_bytes;
    // Tests only that the field is present. Its content went through the reader and is judged by
    // the checks below.
    if (!optional_string(body, "fileData"))
        fail(bad_request("fileData is required"));
    // Length alone cannot settle the limit, because Base64 works in groups of three bytes. A limit
    // of 4 bytes allows 8 characters, which can also carry 5 or 6 bytes, so the decoded count is
    // compared again further down.
    if (streamed.base64_length > base64_length(max))
        fail({413, "File is too large: the limit is " + limit_text(max)});
    if (!streamed.file_base64_valid)
        fail(bad_request("fileData must be Base64"));
    if (streamed.file_bytes > max)
        fail({413, "File is too large: the limit is " + limit_text(max)});
    // Writes the remainder that never reached the piece size; for a small file this is its only
    // piece. It must come before the rows below, which declare the file complete.
    store_piece();
    std::string id = random_id();
    {
        // The blob row and the file row belong together: serve joins the two, and a blob row alone
        // would protect pieces that no file refers to.
        Db::Transaction tx(m_files.base.db);
        put_blob(m_files.base.db, m_key, content_type, "");
        m_files.base.db.run(
            "INSERT INTO files (id, org_id, storage_key, name, size, content_type, uploaded_by, "
            "created_at, target_type, target_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, m_org.org_id, m_key, name, static_cast<std::int64_t>(streamed.file_bytes), content_type,
             m_session.user_id(), m_files.base.clock.now_ms(), type, target_id});
        tx.commit();
    }
    // Placed after the commit so that an insert that throws still leaves the destructor to delete
    // the pieces.
    m_kept = true;
    // The blob row was written empty, so an empty text is passed as the whole part and the audio
    // is put together from the pieces.
    if (is_wav(content_type))
        start_rendition(m_files, id, stored_bytes(m_files.base.db, m_key, ""));
    // Read back from the database so that the answer shows the "processing" status if a rendition
    // has just been started.
    return Response::created({{"file", record_of(m_files, *find_file(m_files.base.db, id))}});
}

// Before the body: the caller, their workspace, and room for one more upload of theirs.
StreamStart start_upload(FileContext& files, Request& req) {
    Session session = files.base.auth.require(req);
    OrgScope org = files.base.auth.require_org(session);
    auto running = files.uploads_in_progress.find(session.user_id());
    // No entry means that none of the user's uploads is running. The count is only read here; the
    // sink created below raises it and lowers it again when it is destroyed, however the upload
    // ends.
    if (running != files.uploads_in_progress.end() && running->second >= kMaxUploadsAtOnce)
        return {nullptr, too_many_attempts("Too many uploads at once. Try again when one has finished.",
                                           kUploadRetryAfterSeconds)};
    return {std::make_unique<UploadSink>(files, std::move(session), std::move(org)), {}};
}

// The kinds of the file list, as SQL conditions on `f.content_type`.
std::string kind_condition(const std::string& kind) {
    // Each result is a fixed text with its own leading AND, so it can be appended to the WHERE
    // clause directly. The requested word is only compared and never becomes part of the SQL.
    if (kind == "images")
        return " AND f.content_type LIKE 'image/%'";
    if (kind == "videos")
        return " AND f.content_type LIKE 'video/%'";
    if (kind == "audio")
        return " AND f.content_type LIKE 'audio/%'";
    if (kind == "documents")
        return " AND f.content_type NOT LIKE 'image/%' AND f.content_type NOT LIKE 'video/%' "
               "AND f.content_type NOT LIKE 'audio/%'";
    if (kind.empty() || kind == "all")
        return "";
    fail(bad_request("fileType must be all, images, videos, audio or documents"));
}

std::string like_pattern(const std::string& text) {
    // Wildcards typed by the user are escaped so that they match themselves: "50%_A" becomes
    // "%50\%\_a%". This relies on the ESCAPE clause in list_files and on the name being lowered
    // there as well.
    std::string out = "%";
    for (char c : lower(text)) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

Response list_files(FileContext& files, Request& req) {
    Session session = files.base.auth.require(req);
    OrgScope org = files.base.auth.require_org(session);
    int limit = query_limit(req, 20, 100);
    std::int64_t page = std::max<std::int64_t>(1, query_number(req, "page").value_or(1));
    // Files of messages that still stand, in channels the caller sees.
    std::string where = std::string(" FROM files f JOIN channels c ON c.id = f.channel_id "
                                    "JOIN messages m ON m.id = f.message_id AND m.deleted = 0 "
                                    "LEFT JOIN thread_replies r ON r.id = f.reply_id "
                                    "WHERE f.org_id = ? AND (f.reply_id IS NULL OR r.deleted = 0) AND ") +
                        kVisibleToUser + kind_condition(req.query_value("fileType").value_or("all"));
    // Values are bound by position: the workspace first, then the user for the visibility
    // condition. Each optional clause below must add its value at the moment it adds its
    // placeholder, or the later ones shift.
    Params params = {org.org_id, session.user_id()};
    if (auto channel = req.query_value("channelId"); channel && !channel->empty()) {
        where += " AND f.channel_id = ?";
        params.emplace_back(*channel);
    }
    if (auto search = req.query_value("searchQuery"); search && !trim(*search).empty()) {
        where += " AND lower(f.name) LIKE ? ESCAPE '\\'";
        params.emplace_back(like_pattern(std::string(trim(*search))));
    }
    // Uses the same conditions and values as the page query, so the total matches what can be
    // paged through. COUNT gives a row even when nothing matches, which is why the result is used
    // without a test.
    std::int64_t total = files.base.db.one("SELECT COUNT(*)" + where, params)->integer(0);
    // A copy, because the limit and the offset belong only to the page query and must be its last
    // two values.
    Params page_params = params;
    page_params.emplace_back(static_cast<std::int64_t>(limit));
    // Pages count from one: page 3 with a limit of 20 skips 40 rows.
    page_params.emplace_back((page - 1) * limit);
    // The id breaks ties between files created in the same millisecond; without it their order
    // could differ between two queries and a file could show up on two pages or on none.
    auto rows = files.base.db.all(std::string("SELECT f.id, c.name, c.is_dm, c.is_public") + where +
                                      " ORDER BY f.created_at DESC, f.id LIMIT ? OFFSET ?",
                                  page_params);
    json records = json::array();
    for (const auto& row : rows) {
        FileRow f = *find_file(files.base.db, row.text(0));
        auto uploader = files.base.directory.user(f.uploaded_by);
        // These names are written with underscores, unlike those of record_of, so the two shapes
        // cannot stand in for each other. For channel_type the direct message flag is tested first
        // and wins over the public one.
        records.push_back({{"id", f.id},
                           {"key", f.key},
                           {"url", cdn_url(files, f.key)},
                           {"name", f.name},
                           {"size", f.size},
                           {"content_type", f.content_type},
                           {"bucket", kBucket},
                           {"uploaded_by", f.uploaded_by},
                           {"uploaded_at", iso8601(f.created_at)},
                           {"message_id", null_or(f.message_id)},
                           {"channel_id", f.target_id},
                           {"channel_name", row.text(1)},
                           {"channel_type", row.boolean(2)   ? "dm"
                                            : row.boolean(3) ? "public"
                                                             : "private"},
                           {"uploader_name", uploader ? json(uploader->full_name()) : json(nullptr)},
                           {"uploader_avatar", nullptr}});
    }
    // Rounds up: 41 files at 20 per page give (41 + 19) / 20 = 3 pages. An empty list still counts
    // as one page, so page 1 is valid and hasMore is false.
    std::int64_t total_pages = std::max<std::int64_t>(1, (total + limit - 1) / limit);
    return Response::ok({{"files", records},
                         {"pagination",
                          {{"page", page},
                           {"limit", limit},
                           {"total", total},
                           {"totalPages", total_pages},
                           {"hasMore", page < total_pages}}}});
}

// Shown in place only where a browser draws the bytes itself and never runs them:
// raster images, audio and video. Everything else (SVG and HTML included) downloads.
bool plays_inline(const std::string& type) {
    static const std::set<std::string, std::less<>> kRasterImages = {"image/apng",
                                                                     "image/avif",
                                                                     "image/bmp",
                                                                     "image/gif",
                                                                     "image/heic",
                                                                     "image/heif",
                                                                     "image/jpeg",
                                                                     "image/png",
                                                                     "image/webp",
                                                                     "image/x-icon",
                                                                     "image/vnd.microsoft.icon"};
    // Compares exactly and in lower case, so the type must already have gone through
    // clean_content_type. Calling rfind with position 0 tests for a prefix without searching
    // further into the text.
    return kRasterImages.contains(type) || type.rfind("audio/", 0) == 0 || type.rfind("video/", 0) == 0;
}

// An attachment header with only a safe ASCII name, and the real name in RFC 5987 form.
std::string disposition(const std::string& name) {
    std::string ascii, encoded;
    for (unsigned char c : name) {
        // Works byte by byte, so "é.txt" in UTF-8 gives "__.txt" as the plain name and
        // "%C3%A9.txt" as the encoded one. The quote and the backslash are replaced because they
        // would end or escape the quoted name.
        ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '/' && c != ';')
                     ? static_cast<char>(c)
                     : '_';
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
            encoded += static_cast<char>(c);
        else {
            // Room for the percent sign, two hex digits and the closing zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// Every answer of the file server, errors included: a file never runs script
// on this origin nor is read as another type than the one it was stored with.
constexpr const char* kFilePolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

Response serve(FileContext& files, Request& req) {
    std::string key;
    for (const auto& segment : req.segments)
        key += (key.empty() ? "" : "/") + segment;
    // The key may be that of an original or of a rendition, hence the two ways to join. Both lead
    // to the same file row, so a rendition is served under the original's name.
    auto blob =
        files.base.db.one("SELECT b.content_type, b.data, f.name FROM file_blobs b "
                          "JOIN files f ON f.storage_key = b.storage_key OR f.transcoded_key = b.storage_key "
                          "WHERE b.storage_key = ? LIMIT 1",
                          {key});
    if (!blob)
        fail(not_found("File not found"));
    // Types stored before the allow-list existed are checked again on the way out.
    const std::string type = clean_content_type(blob->text(0));
    // The complete file is loaded even when only a range is asked for, because the sizes and
    // offsets below refer to blob and pieces taken together.
    const std::string data = stored_bytes(files.base.db, key, blob->text(1));
    Response response;
    response.content_type = type;
    // Clients may cache for a year because the bytes behind a key are not rewritten here: each
    // upload and each stored file gets a new key.
    response.headers = {{"Accept-Ranges", "bytes"},
                        {"Cache-Control", "private, max-age=31536000, immutable"}};
    if (!plays_inline(type))
        response.headers.emplace_back("Content-Disposition", disposition(blob->text(2)));
    auto range_header = req.header("range");
    RangeAnswer range = range_header ? parse_range(*range_header, data.size()) : RangeAnswer{};
    if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
        Response refused = Response::error({416, "Range not satisfiable"});
        refused.headers = {{"Content-Range", "bytes */" + std::to_string(data.size())}};
        return refused;
    }
    if (range.kind == RangeAnswer::Kind::Whole) {
        response.body = data;
        return response;
    }
    response.status = 206;
    // The last position is inclusive, hence the + 1: for a file of 1000 bytes, first 0 and last 99
    // send 100 bytes with "bytes 0-99/1000".
    response.body = data.substr(range.first, range.last - range.first + 1);
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                       std::to_string(range.last) + "/" +
                                                       std::to_string(data.size()));
    return response;
}

Response serve_with_policy(FileContext& files, Request& req) {
    Response response;
    // Errors raised by serve are turned into a response here and not left to the caller, since the
    // two headers below could not be added to an exception passing through.
    try {
        response = serve(files, req);
    } catch (const HttpError& e) {
        response = Response::error(e.error());
    }
    response.headers.emplace_back("Content-Security-Policy", kFilePolicy);
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

} // namespace

// Stores bytes that are already complete in memory, so they go into the blob row with no pieces.
// Name, type and target are saved as given: the cleaning and the target check of the upload route
// do not happen here and are up to the caller.
std::string store_file(FileContext& files, const std::string& org_id, const std::string& user_id,
                       const std::string& target_type, const std::string& target_id, const std::string& name,
                       const std::string& content_type, const std::string& data) {
    std::string id = random_id();
    std::string key = new_key(org_id);
    {
        Db::Transaction tx(files.base.db);
        put_blob(files.base.db, key, content_type, data);
        files.base.db.run(
            "INSERT INTO files (id, org_id, storage_key, name, size, content_type, uploaded_by, "
            "created_at, target_type, target_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, org_id, key, name, static_cast<std::int64_t>(data.size()), content_type, user_id,
             files.base.clock.now_ms(), target_type, target_id});
        tx.commit();
    }
    // Started after the transaction has closed, because the rendition's updates and its callback
    // depend on the file row being there.
    if (is_wav(content_type))
        start_rendition(files, id, data);
    return id;
}

// An unknown id gives JSON null and not an error, so callers must be ready for it.
json attachment_record(FileContext& files, const std::string& file_id) {
    auto f = find_file(files.base.db, file_id);
    return f ? record_of(files, *f) : json(nullptr);
}

// Checks the ids a message names and returns the JSON text to store with it. Nothing is written,
// so a refusal leaves the files free for another try; bind_attachments has to follow once the
// message has its id.
std::string attachments_for(FileContext& files, const Session& session, const ChannelRow& channel,
                            const std::optional<std::vector<std::string>>& ids) {
    json list = json::array();
    // A message that names no attachments gets the text "[]", not an empty string, so the stored
    // value can still be parsed as an array.
    if (!ids)
        return list.dump();
    if (ids->size() > 20)
        fail(bad_request("At most 20 attachments per message"));
    for (const auto& id : *ids) {
        // An overlong id is treated as unknown without asking the database.
        auto f = id.size() <= 64 ? find_file(files.base.db, id) : std::nullopt;
        // Another user's upload, another workspace's, another channel's or one sent already.
        if (!f || f->uploaded_by != session.user_id() || f->org_id != channel.org_id ||
            f->target_id != channel.id || f->target_type == "task-card" || f->message_id)
            fail(bad_request("Unknown attachment"));
        // Compares with the records gathered so far. With at most 20 ids that is at most 190
        // comparisons, so a plain search is enough.
        if (std::any_of(list.begin(), list.end(), [&](const json& item) { return item["id"] == id; }))
            fail(bad_request("An attachment is named twice"));
        list.push_back(record_of(files, *f));
    }
    return list.dump();
}

// Relies on attachments_for having accepted the same ids, as ownership and earlier use are not
// checked again. For a reply, message_id is the parent message and reply_id the reply itself.
void bind_attachments(FileContext& files, const std::optional<std::vector<std::string>>& ids,
                      std::int64_t message_id, std::optional<std::int64_t> reply_id) {
    if (!ids)
        return;
    // Copying target_id into channel_id is what makes a file appear in list_files, which joins
    // channels on that column. Before this, an upload is stored but not listed.
    for (const auto& id : *ids)
        files.base.db.run(
            "UPDATE files SET message_id = ?, reply_id = ?, channel_id = target_id WHERE id = ?",
            {std::to_string(message_id), reply_id ? DbValue(std::to_string(*reply_id)) : DbValue(nullptr),
             id});
}

// Must run before uploads are accepted: the pieces of one still in progress have no blob row yet
// either, and would be deleted under it.
void forget_unfinished_uploads(FileContext& files) {
    files.base.db.run(
        "DELETE FROM file_chunks WHERE storage_key NOT IN (SELECT storage_key FROM file_blobs)");
}

void add_file_routes(Router& core, Router& cdn, FileContext& files) {
    // The JSON carries the file in Base64, plus room for the other fields.
    const std::size_t max = files.base.config.max_upload_bytes;
    // The body limit is counted in encoded characters: a 3 MiB file takes 4194304 of them as
    // Base64, and the allowance for the other fields comes on top. The handlers hold the
    // FileContext by reference, so it must outlive both routers.
    core.add_streaming(
        Method::Post, "/upload", [&files](Request& req) { return start_upload(files, req); },
        base64_length(max) + kUploadFieldsLimit, "File is too large: the limit is " + limit_text(max));
    core.add(Method::Get, "/files", [&files](Request& req) { return list_files(files, req); });
    // Registered on the separate CDN router and through the wrapper, so that errors carry the
    // policy headers as well.
    cdn.add(Method::Get, "/files/{name}", [&files](Request& req) { return serve_with_policy(files, req); });
}

} // namespace quorvel
