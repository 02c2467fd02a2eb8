/*
 * Checks three steps that take a video tile from the page's JSON to pixels: parsing a placement,
 * fitting a frame into a box, and painting the result with cairo. Each step is tested alone, so no
 * test relies on another's output. The parsing test edits one valid set of arguments, and the
 * fitting test is a table of sizes and expected rectangles. The painting test draws a small
 * two-colour frame onto a blank tile and reads single pixels back.
 */
#include "plugins/meeting/video_surfaces.h"

#include <cairo.h>
#include <cmath>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Starts from arguments that parse as they stand and overwrites the keys in change, so a refusal
// can be put down to the changed field. It can set a key to null but cannot remove one.
Json placement(Json change = Json::object()) {
    Json args = {{"who", "peer-1"}, {"x", 10}, {"y", 20.5}, {"width", 320}, {"height", 180}};
    for (auto& [key, value] : change.items())
        args[key] = value;
    return args;
}

TEST(VideoPlacement, ReadsWhatThePageSendsAndRefusesTheRest) {
    auto full =
        parse_placement(placement({{"fit", "cover"},
                                   {"mirror", true},
                                   {"radius", 6},
                                   {"holes", {{{"x", 4}, {"y", 150}, {"width", 80}, {"height", 22}}}}}));
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(full.ok()) << full.error().message;
    EXPECT_EQ(full->who, "peer-1");
    EXPECT_EQ(full->rect.y, 20.5);
    EXPECT_EQ(full->fit, VideoFit::Cover);
    EXPECT_TRUE(full->mirror);
    EXPECT_EQ(full->radius, 6);
    ASSERT_EQ(full->holes.size(), 1u);
    EXPECT_EQ(full->holes[0].height, 22);

    auto plain = parse_placement(placement());
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->fit, VideoFit::Contain);
    EXPECT_FALSE(plain->mirror);
    EXPECT_TRUE(plain->holes.empty());
    // A hidden tile is placed with no size.
    EXPECT_TRUE(parse_placement(placement({{"width", 0}, {"height", 0}})).ok());

    // Each of the 17 holes is well formed, so their number is the only ground for refusal.
    Json many_holes = Json::array();
    for (int i = 0; i < 17; ++i)
        many_holes.push_back({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
    const Json refused[] = {
        Json::array(),
        placement({{"who", ""}}),
        placement({{"who", 7}}),
        placement({{"x", "10"}}),
        placement({{"y", nullptr}}),
        placement({{"width", -1}}),
        placement({{"height", 1e300}}),
        placement({{"x", -1e9}}),
        placement({{"fit", "stretch"}}),
        placement({{"mirror", "yes"}}),
        placement({{"radius", -2}}),
        placement({{"holes", "none"}}),
        placement({{"holes", many_holes}}),
        placement({{"holes", {{{"x", 0}, {"y", 0}, {"width", 5}}}}}),
        placement({{"holes", {{{"x", 0}, {"y", 0}, {"width", 5}, {"height", -5}}}}}),
        placement({{"holes", {42}}}),
    };
    for (const auto& args : refused)
        EXPECT_FALSE(parse_placement(args).ok()) << args.dump();
    // A missing key needs its own case, because placement() can only add or replace keys.
    Json no_who = placement();
    no_who.erase("who");
    EXPECT_FALSE(parse_placement(no_who).ok());
}

// Contain takes the smaller of the two scales and Cover the larger, then the picture is centred.
// For 640x360 in 400x400 the scales are 0.625 and 1.111: Contain gives 400x225 at y = (400 - 225)
// / 2 = 87.5, Cover 711.1x400 at x = -155.55. A frame or box with a zero side expects an all-zero
// rectangle.
TEST(VideoPlacement, FitsTheWholePictureOrFillsTheTile) {
    struct Case {
        int frame_width, frame_height;
        double box_width, box_height;
        VideoFit fit;
        VideoRect expected;
    };
    const Case cases[] = {
        {640, 360, 640, 360, VideoFit::Contain, {0, 0, 640, 360}},
        {640, 360, 400, 400, VideoFit::Contain, {0, 87.5, 400, 225}},    // bars above and below
        {640, 480, 640, 360, VideoFit::Contain, {80, 0, 480, 360}},      // bars beside
        {640, 360, 400, 400, VideoFit::Cover, {-155.55, 0, 711.1, 400}}, // edges cut
        {640, 480, 640, 360, VideoFit::Cover, {0, -60, 640, 480}},
        {0, 360, 400, 400, VideoFit::Contain, {0, 0, 0, 0}},
        {640, 360, 0, 400, VideoFit::Cover, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const VideoRect got = fit_frame(c.frame_width, c.frame_height, c.box_width, c.box_height, c.fit);
        // The tolerance covers expected values rounded to a decimal or two, such as 711.1 for
        // 711.11.
        EXPECT_NEAR(got.x, c.expected.x, 0.1) << c.frame_width << "x" << c.frame_height;
        EXPECT_NEAR(got.y, c.expected.y, 0.1);
        EXPECT_NEAR(got.width, c.expected.width, 0.1);
        EXPECT_NEAR(got.height, c.expected.height, 0.1);
    }
}

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kBlue = 0xFF0000FF;
// A new ARGB32 image surface starts out cleared, so a pixel nobody painted reads as 0.
constexpr std::uint32_t kUntouched = 0;

// A 4x2 picture: its left half red, its right half blue.
cairo_surface_t* two_colour_frame() {
    cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 2);
    cairo_t* cr = cairo_create(frame);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 2, 2);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 2, 0, 2, 2);
    cairo_fill(cr);
    // Drops only the context's reference; the caller owns the returned surface and must destroy
    // it.
    cairo_destroy(cr);
    return frame;
}

// Leaves who and rect at their defaults, as the painting test passes the tile size separately.
VideoPlacement look(VideoFit fit, bool mirror = false, double radius = 0, std::vector<VideoRect> holes = {}) {
    VideoPlacement placement;
    placement.fit = fit;
    placement.mirror = mirror;
    placement.radius = radius;
    placement.holes = std::move(holes);
    return placement;
}

std::uint32_t pixel(cairo_surface_t* surface, int x, int y) {
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(surface);
    // The stride is in bytes, so the row offset is added before the cast to 32-bit pixels. x and y
    // are not range-checked.
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
}

TEST(VideoPlacement, PaintsLetterboxedMirroredAndAroundWhatThePageShows) {
    struct Probe {
        int x, y;
        std::uint32_t colour;
    };
    struct Case {
        const char* name;
        VideoPlacement placement;
        std::vector<Probe> probes;
    };
    // Red and blue are probed away from the seam at column 4, where scaling may blend them. The
    // fractional hole spans x 5.5 to 6.5 and y 3.2 to 4.2, so it clears columns 5 and 6 in rows 3
    // and 4. Radius 4 turns the 8x8 tile into a circle, which leaves the corner pixels wholly
    // outside.
    const Case cases[] = {
        // The 8x4 picture sits in the middle rows; the bars stay the page's.
        {"contain",
         look(VideoFit::Contain),
         {{1, 4, kRed}, {6, 4, kBlue}, {4, 0, kUntouched}, {4, 7, kUntouched}}},
        {"mirrored", look(VideoFit::Contain, true), {{1, 4, kBlue}, {6, 4, kRed}}},
        // 16x8, its outer quarters cut: every row is painted.
        {"cover", look(VideoFit::Cover), {{1, 0, kRed}, {6, 7, kBlue}}},
        {"a caption on it",
         look(VideoFit::Contain, false, 0, {{0, 3, 4, 2}}),
         {{1, 4, kUntouched}, {6, 4, kBlue}}},
        {"a fractional hole takes whole pixels",
         look(VideoFit::Contain, false, 0, {{5.5, 3.2, 1, 1}}),
         {{5, 4, kUntouched}, {6, 4, kUntouched}, {7, 4, kBlue}}},
        {"rounded", look(VideoFit::Cover, false, 4), {{0, 0, kUntouched}, {7, 7, kUntouched}, {1, 4, kRed}}},
    };
    cairo_surface_t* frame = two_colour_frame();
    for (const auto& c : cases) {
        // Each case gets a fresh tile, or paint left by an earlier one would hide an untouched
        // pixel.
        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
        cairo_t* cr = cairo_create(tile);
        paint_video(cr, frame, 8, 8, c.placement);
        cairo_destroy(cr);
        for (const auto& probe : c.probes)
            EXPECT_EQ(pixel(tile, probe.x, probe.y), probe.colour)
                << c.name << " at " << probe.x << "," << probe.y;
        cairo_surface_destroy(tile);
    }
    cairo_surface_destroy(frame);
}

} // namespace
} // namespace quorvel
