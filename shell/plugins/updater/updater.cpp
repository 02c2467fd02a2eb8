/*
 * Asks a feed for an offer, downloads the offered package into memory, checks its signature and
 * hands the bytes over to replace the executable. The caller carries the offer from check() to
 * download() and then, with the bytes, to install(); between calls the class keeps only its
 * settings. Addresses are tested before a request is sent and again after redirects were followed.
 * Both download() and install() go through verify(), so install() does not rely on where its bytes
 * came from.
 */
#include "updater.h"

#include "cpp/glib_ref.h"
#include "install.h"
#include "minisign.h"

#include <libsoup/soup.h>
#include <unistd.h>

namespace quorvel {
namespace {

constexpr unsigned kTimeoutSeconds = 30;
// Limits the declared length as well as the bytes received. Both tests use a strict comparison, so
// exactly 536,870,912 bytes still pass.
constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;

// soup_session_new() hands over a reference, which adopt() takes without adding one. The timeout
// counts single socket operations, not the whole transfer, so a long download continues as long as
// data keeps arriving.
GRef<SoupSession> make_session() {
    GRef<SoupSession> session = GRef<SoupSession>::adopt(soup_session_new());
    soup_session_set_timeout(session.get(), kTimeoutSeconds);
    soup_session_set_idle_timeout(session.get(), kTimeoutSeconds);
    soup_session_set_user_agent(session.get(), "Quorvel updater");
    return session;
}

// A redirect may not lead anywhere a first address could not.
Result<void> check_final_address(SoupMessage* message) {
    // Once the message was sent, its URI is that of the last redirect followed, so this must run
    // after the send call. g_uri_to_string() allocates the text, and GCharPtr owns it.
    GCharPtr uri(g_uri_to_string(soup_message_get_uri(message)));
    if (!is_allowed_update_url(uri.get()))
        return Error{"the update server sent the download elsewhere than https"};
    return {};
}

} // namespace

PackageKind package_kind_of(std::string_view marker) {
    // Whatever is not exactly "deb", an empty marker included, counts as Image, the kind that
    // install() will replace.
    return marker == "deb" ? PackageKind::Deb : PackageKind::Image;
}

std::filesystem::path running_executable() {
    // The link is resolved on the first call and the result kept. Linux adds " (deleted)" to this
    // link's target once the file is replaced, so a first call after an update would give a wrong
    // path. A failed read is kept too, as an empty path that install() refuses.
    static const std::filesystem::path path = [] {
        std::error_code ec;
        auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : resolved;
    }();
    return path;
}

Result<std::optional<UpdateOffer>> Updater::check() const {
    if (m_settings.public_key.empty())
        return Error{"Updater is not configured in this build"};
    const std::string url = feed_url(m_settings.endpoint, m_settings.current_version, m_settings.target);
    if (!is_allowed_update_url(url))
        return Error{"the update feed must be served over https"};
    GRef<SoupSession> session = make_session();
    GRef<SoupMessage> message = GRef<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    if (!message)
        return Error{"the update feed address is not valid: " + url};
    soup_message_headers_append(soup_message_get_request_headers(message.get()), "Accept",
                                "application/json");
    GErrorSlot error;
    GBytesPtr body(soup_session_send_and_read(session.get(), message.get(), nullptr, error.out()));
    // Null means that no answer arrived. An HTTP error status still yields a body, and
    // parse_feed_answer() receives both.
    if (!body)
        return Error{std::string("could not reach the update feed: ") + error.message()};
    if (auto final_address = check_final_address(message.get()); !final_address)
        return final_address.error();
    gsize size = 0;
    // For an empty body GLib may return null, hence the "" below with size 0.
    const char* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
    auto answer = parse_feed_answer(static_cast<int>(soup_message_get_status(message.get())),
                                    std::string_view(data ? data : "", size), m_settings.current_version,
                                    platform_key(m_settings.target, m_settings.arch));
    // A feed reached over https never sends the package over plain http, even to loopback.
    if (answer && *answer && url.rfind("https://", 0) == 0 && (**answer).url.rfind("https://", 0) != 0)
        return Error{"the update package must be served over https"};
    return answer;
}

Result<std::string> Updater::download(const UpdateOffer& offer, const DownloadProgress& progress) const {
    if (!is_allowed_update_url(offer.url))
        return Error{"the update package must be served over https"};
    GRef<SoupSession> session = make_session();
    GRef<SoupMessage> message = GRef<SoupMessage>::adopt(soup_message_new("GET", offer.url.c_str()));
    if (!message)
        return Error{"the update package address is not valid: " + offer.url};
    GErrorSlot error;
    GRef<GInputStream> stream =
        GRef<GInputStream>::adopt(soup_session_send(session.get(), message.get(), nullptr, error.out()));
    if (!stream)
        return Error{std::string("could not download the update: ") + error.message()};
    // The stream is open but the body has not been read yet, so a wrong redirect ends here before
    // a package byte is taken.
    if (auto final_address = check_final_address(message.get()); !final_address)
        return final_address.error();
    const unsigned status = soup_message_get_status(message.get());
    if (status < 200 || status > 299)
        return Error{"the update download failed with status " + std::to_string(status)};
    const goffset length =
        soup_message_headers_get_content_length(soup_message_get_response_headers(message.get()));
    // libsoup reports 0 when the length is unknown, as with a chunked answer. It then stays empty,
    // and the early size test and the final length test are skipped.
    std::optional<std::uint64_t> expected;
    if (length > 0)
        expected = static_cast<std::uint64_t>(length);
    if (expected && *expected > kMaxPackageBytes)
        return Error{"the update package is too large"};
    if (progress.started)
        progress.started(expected);

    std::string package;
    std::string buffer(kChunkBytes, '\0');
    for (;;) {
        gssize read = g_input_stream_read(stream.get(), buffer.data(), buffer.size(), nullptr, error.out());
        // A negative count is an error, 0 is the end of the stream, and a positive count may be
        // less than the buffer holds, so only that many bytes are appended.
        if (read < 0)
            return Error{std::string("the update download broke off: ") + error.message()};
        if (read == 0)
            break;
        package.append(buffer.data(), static_cast<std::size_t>(read));
        // Needed even after the test above, because the server may declare no length. The string
        // can pass the limit by at most one 64 KiB chunk before the download stops.
        if (package.size() > kMaxPackageBytes)
            return Error{"the update package is too large"};
        if (progress.chunk)
            progress.chunk(static_cast<std::uint64_t>(read));
    }
    if (expected && package.size() != *expected)
        return Error{"the update download ended early"};
    // The finished callback comes only after this, so a package that fails verification reports
    // its chunks but no finish.
    if (auto verified = verify(offer, package); !verified)
        return verified.error();
    if (progress.finished)
        progress.finished();
    return package;
}

Result<void> Updater::verify(const UpdateOffer& offer, const std::string& package) const {
    auto key = parse_minisign_key(m_settings.public_key);
    if (!key)
        return key.error();
    if (auto verified = verify_minisign(*key, offer.signature, package); !verified)
        return verified.error();
    return {};
}

Result<void> Updater::install(const UpdateOffer& offer, const std::string& package) const {
    // Whatever the page asked for, an older or equal build is never put in place.
    auto order = compare_versions(offer.version, m_settings.current_version);
    // A version that cannot be compared is refused like an older one. Offering 1.2.3 to a running
    // 1.2.3 gives 0 and stops here.
    if (!order || *order <= 0)
        return Error{"the update " + offer.version + " is not newer than " + m_settings.current_version};
    if (m_settings.kind != PackageKind::Image)
        return Error{"this installation is updated by the system's package manager"};
    // The caller held the bytes since the download, so they are checked once more just before they
    // are written.
    if (auto verified = verify(offer, package); !verified)
        return verified.error();
    if (m_settings.executable.empty())
        return Error{"cannot tell where the running executable is"};
    return replace_executable(m_settings.executable, package);
}

} // namespace quorvel
