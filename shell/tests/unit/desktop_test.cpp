// How the shell meets the desktop: what a start may open, the colour scheme it follows, the
// unread count in the title and on the launcher.
#include "host/appearance.h"
#include "host/launch.h"
#include "plugins/badge/badge_plugin.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(LaunchAddress, OpensOnlyTheShellsOwnPages) {
    // Pairs of the address given and the address handed back. Scheme and host return in lower case
    // and a missing path becomes "/", while the query, escapes such as %40 and the fragment stay
    // as written.
    const std::pair<const char*, const char*> accepted[] = {
        {"quorvel://localhost/?inviteToken=abc.def&flow=acceptInvite",
         "quorvel://localhost/?inviteToken=abc.def&flow=acceptInvite"},
        {"quorvel://localhost/login?email=a%40b.test", "quorvel://localhost/login?email=a%40b.test"},
        {"quorvel://localhost", "quorvel://localhost/"},
        {"QUORVEL://LocalHost/signup#step", "quorvel://localhost/signup#step"},
    };
    for (const auto& [address, opened] : accepted) {
        auto result = accept_launch_address(address, "quorvel", "localhost");
        ASSERT_TRUE(result.ok()) << address << ": " << result.error().message;
        EXPECT_EQ(result.value(), opened);
    }

    // Many of these are near misses: quorvel-file shares a prefix with the scheme,
    // localhost.evil.test with the host, and a user name, a port or a missing // each spoil an
    // otherwise right address. A plain prefix comparison would let some of them in.
    const char* refused[] = {
        "",
        "https://localhost/?inviteToken=x",
        "http://evil.test/",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "data:text/html,<script>alert(1)</script>",
        "quorvel-file://localhost/%2Fetc%2Fpasswd",
        "quorvel://evil.test/",
        "quorvel://localhost.evil.test/",
        "quorvel://user@localhost/",
        "quorvel://localhost:8080/",
        "quorvel:localhost/",
        "quorvel:///etc/passwd",
        "quorvel://localhost/a b",
        "quorvel://localhost/\n?inviteToken=x",
        "/home/user/invite.html",
        "localhost/?inviteToken=x",
    };
    for (const char* address : refused)
        EXPECT_FALSE(accept_launch_address(address, "quorvel", "localhost").ok()) << address;
}

TEST(CommandLine, ReadsTheDeviceAndTheAddressesAndIgnoresUnknownOptions) {
    // The first entry is the program's own name. --unknown is dropped without swallowing the -d
    // after it, so hw:1 still becomes the device.
    auto parsed = parse_command_line(
        {"quorvel", "--unknown", "-d", "hw:1", "quorvel://localhost/?inviteToken=t"}, HelpOption::NotOffered);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->device, std::optional<std::string>("hw:1"));
    EXPECT_EQ(parsed->addresses, std::vector<std::string>{"quorvel://localhost/?inviteToken=t"});

    auto plain = parse_command_line({"quorvel"}, HelpOption::NotOffered);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->device.has_value());
    EXPECT_TRUE(plain->addresses.empty());

    // An option that lacks its value is an error, not a start without a device.
    EXPECT_FALSE(parse_command_line({"quorvel", "--device"}, HelpOption::NotOffered).ok());
}

TEST(ColorScheme, ThePortalDecidesWhenItHasAPreferenceElseGtk) {
    struct Case {
        std::optional<std::uint32_t> portal;
        bool gtk_dark;
        bool dark;
    };
    const Case cases[] = {
        {std::nullopt, false, false},
        {std::nullopt, true, true}, // no portal: GTK's own setting
        {0u, false, false},
        {0u, true, true}, // no preference: the same
        {1u, false, true},
        {1u, true, true}, // prefer dark
        {2u, true, false},
        {2u, false, false}, // prefer light
        {7u, true, true},
        {7u, false, false}, // an unknown value: no preference
    };
    // Both steps are tested as one: the portal's number becomes a scheme, then GTK's setting
    // decides where that scheme holds no preference. So 1 with a light GTK gives dark, and 7 gives
    // whatever GTK says.
    for (const auto& c : cases)
        EXPECT_EQ(prefers_dark(color_scheme_from_portal(c.portal), c.gtk_dark), c.dark)
            << "portal " << (c.portal ? std::to_string(*c.portal) : "absent") << ", gtk dark " << c.gtk_dark;
}

TEST(UnreadBadge, TitleCarriesTheCountAndTheLauncherNamesTheDesktopEntry) {
    // Zero leaves the bare name, and a large count is neither capped nor grouped.
    EXPECT_EQ(unread_title("Quorvel", 0), "Quorvel");
    EXPECT_EQ(unread_title("Quorvel", 3), "(3) Quorvel");
    EXPECT_EQ(unread_title("Quorvel", 1234), "(1234) Quorvel");
    // The suffix is added although the id itself ends in .desktop, so the doubled ending is the
    // expected result.
    EXPECT_EQ(launcher_app_uri("app.quorvel.desktop"), "application://app.quorvel.desktop.desktop");
}

} // namespace
} // namespace quorvel
