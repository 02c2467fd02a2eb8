/*
 * Exposes the updater to the page as four bridge commands. check() stores an offer as a resource
 * and answers with its id; download() turns that id into a second resource holding the verified
 * bytes, and install() takes both ids. download_and_install() does the same work in one call and
 * never stores the bytes. Failures of the updater are logged and also rejected to the page.
 */
#include "updater_plugin.h"

#include "build_settings.h"
#include "host/host_context.h"
#include "host/logger.h"
#include "host/resources.h"
#include "updater.h"

namespace quorvel {
namespace {

// The marker that says how this executable was packaged.
extern "C" [[gnu::used]] const char quorvel_package_kind_stamp[] =
    "quorvel-package-kind=" QUORVEL_PACKAGE_KIND;

// The volatile pointer keeps the compiler from working out the text at build time, so the marker
// is read from the array inside the executable. sizeof counts the closing zero, hence the minus 1:
// the prefix has 21 characters, and "quorvel-package-kind=deb" yields "deb".
std::string package_kind_marker() {
    const char* volatile stamp = quorvel_package_kind_stamp;
    return std::string(stamp + sizeof("quorvel-package-kind=") - 1);
}

// Decided by the compiler's target, not by the machine at run time. Updater::check() joins it with
// the target name to choose the feed's entry for this platform, so a changed spelling here would
// no longer match the same entry.
const char* build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}

// Keeps the offer on the native side. The page hands back only the id, so the address, version and
// signature used later are those the feed gave.
struct FoundUpdate : Resource {
    UpdateOffer offer;
};

struct DownloadedBytes : Resource {
    std::string package;
};

// Looks up the offer behind the id in argument `key`. A missing argument becomes null and fails
// the number test, as do negative numbers and strings. The returned shared pointer keeps the offer
// alive even if the page closes the resource during a download.
Result<std::shared_ptr<FoundUpdate>> found_update(const Invocation& call, const char* key) {
    // value() returns a copy; binding it to a const reference keeps that copy alive to the end of
    // the function.
    const Json& rid = call.args().value(key, Json());
    if (!rid.is_number_unsigned())
        return Error{std::string("argument '") + key + "' must be a resource id"};
    auto update = call.host().resources().get<FoundUpdate>(rid.get<std::uint32_t>());
    if (!update)
        return Error{"resource id " + std::to_string(rid.get<std::uint32_t>()) + " is invalid"};
    return update;
}

// Each callback holds its own copy of the channel, so none depends on the caller's reference. A
// known length of 1000 is sent as {"event":"Started","data":{"contentLength":1000}}, an unknown
// one as null.
DownloadProgress progress_on(const Channel& channel) {
    return {
        [channel](std::optional<std::uint64_t> length) {
            Json data = {{"contentLength", length ? Json(*length) : Json(nullptr)}};
            channel.send({{"event", "Started"}, {"data", data}});
        },
        [channel](std::uint64_t chunk) {
            channel.send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
        },
        [channel] {
            channel.send({{"event", "Finished"}});
        },
    };
}

class UpdaterPlugin : public Plugin {
  public:
    std::string name() const override { return "updater"; }

    // Must run before any command, since the handlers use m_updater unchecked. The executable's
    // path is taken here, ahead of any install by this plug-in, and the target keeps its default
    // "linux".
    Result<void> initialize(HostContext& host) override {
        const AppConfig& config = host.config();
        UpdaterSettings settings;
        settings.endpoint = config.update.endpoint;
        settings.public_key = config.update.public_key;
        settings.current_version = config.version;
        settings.arch = build_arch();
        settings.kind = package_kind_of(package_kind_marker());
        settings.executable = running_executable();
        m_updater = std::make_shared<Updater>(std::move(settings));
        return {};
    }

    // The handlers run on workers because the updater blocks on network and disk. They capture
    // `this`, so the plug-in has to outlive every call.
    std::vector<CommandSpec> commands() override {
        return {
            {"check", Threading::Worker, [this](const Invocation& call) { check(call); }},
            {"download", Threading::Worker, [this](const Invocation& call) { download(call); }},
            {"install", Threading::Worker, [this](const Invocation& call) { install(call); }},
            {"download_and_install", Threading::Worker,
             [this](const Invocation& call) { download_and_install(call); }},
        };
    }

  private:
    void check(const Invocation& call) {
        // The feed, the target and the version rule are the build's own; a page cannot change them.
        for (const char* option : {"headers", "proxy", "target", "allowDowngrades", "timeout"})
            if (call.args().contains(option) && !call.args()[option].is_null())
                log_debug("updater", std::string("ignored the page's check option ") + option);
        // A package-managed installation answers null, just as when nothing newer is offered, so
        // the page needs no special case and the feed is not asked.
        if (m_updater->settings().kind != PackageKind::Image) {
            log_info("updater", "this installation is updated by the system's package manager");
            call.resolve(nullptr);
            return;
        }
        auto found = m_updater->check();
        // Three outcomes are told apart: a failed check rejects, an empty optional resolves with
        // null, and an offer resolves with its details.
        if (!found) {
            log_warn("updater", "update check failed: " + found.error().message);
            call.reject(found.error().message);
            return;
        }
        if (!*found) {
            log_info("updater", "no newer build is offered");
            call.resolve(nullptr);
            return;
        }
        auto update = std::make_shared<FoundUpdate>();
        update->offer = std::move(**found);
        log_info("updater", "update " + update->offer.version + " is offered");
        Json answer = {{"currentVersion", m_updater->settings().current_version},
                       {"version", update->offer.version},
                       {"date", update->offer.date},
                       {"body", update->offer.body},
                       {"rawJson", update->offer.raw}};
        // The id is what the page later sends as "rid" or "updateRid".
        answer["rid"] = call.host().resources().add(update);
        call.resolve(std::move(answer));
    }

    // Shared by both download commands. The caller must still reject the call on error, as only a
    // download failure is logged here and nothing is answered.
    Result<std::string> fetch(const Invocation& call, const FoundUpdate& update) {
        auto channel = call.host().channel(call.args().value("onEvent", Json()));
        if (!channel)
            return channel.error();
        auto package = m_updater->download(update.offer, progress_on(*channel));
        // Ends the channel after success and failure alike, before the command itself answers.
        channel->end();
        if (!package)
            log_warn("updater",
                     "download of " + update.offer.version + " failed: " + package.error().message);
        return package;
    }

    void download(const Invocation& call) {
        auto update = found_update(call, "rid");
        if (!update) {
            call.reject(update.error().message);
            return;
        }
        auto package = fetch(call, **update);
        if (!package) {
            call.reject(package.error().message);
            return;
        }
        auto bytes = std::make_shared<DownloadedBytes>();
        bytes->package = std::move(*package);
        call.resolve(call.host().resources().add(bytes));
    }

    void install(const Invocation& call) {
        auto update = found_update(call, "updateRid");
        if (!update) {
            call.reject(update.error().message);
            return;
        }
        const Json& rid = call.args().value("bytesRid", Json());
        // An id of the wrong JSON type and an id with no download behind it both end as null and
        // get the same message.
        auto bytes = rid.is_number_unsigned()
                         ? call.host().resources().get<DownloadedBytes>(rid.get<std::uint32_t>())
                         : nullptr;
        if (!bytes) {
            call.reject("argument 'bytesRid' must be the resource id of a download");
            return;
        }
        call.finish(put_in_place((*update)->offer, bytes->package));
        // The bytes are released whether or not the install worked, so another attempt needs a new
        // download. The offer's resource stays open.
        call.host().resources().close(rid.get<std::uint32_t>());
    }

    void download_and_install(const Invocation& call) {
        auto update = found_update(call, "rid");
        if (!update) {
            call.reject(update.error().message);
            return;
        }
        auto package = fetch(call, **update);
        if (!package) {
            call.reject(package.error().message);
            return;
        }
        call.finish(put_in_place((*update)->offer, *package));
    }

    // Turns the install result into the command's answer, null on success. The running process
    // goes on with the old build until it is restarted.
    Result<Json> put_in_place(const UpdateOffer& offer, const std::string& package) {
        auto installed = m_updater->install(offer, package);
        if (!installed) {
            log_warn("updater", "install of " + offer.version + " failed: " + installed.error().message);
            return installed.error();
        }
        log_info("updater", "installed " + offer.version + "; it runs from the next start");
        return Json(nullptr);
    }

    std::shared_ptr<Updater> m_updater;
};

} // namespace

std::unique_ptr<Plugin> make_updater_plugin() {
    return std::make_unique<UpdaterPlugin>();
}

} // namespace quorvel
