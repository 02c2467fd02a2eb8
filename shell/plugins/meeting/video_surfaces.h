#pragma once

// Call video drawn by the shell itself, over the web view at the rectangles the page's
// tiles report: the page never handles a pixel, and a frame costs one scaled paint of the
// tile's area instead of an encode, a decode and a repaint of the page.

#include "cpp/glib_ref.h"
#include "cpp/result.h"
#include "host/json.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GstSample GstSample;
typedef struct _GtkOverlay GtkOverlay;
typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace quorvel {

// A rectangle in the web view's coordinates (CSS pixels of the page at zoom 1).
struct VideoRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

enum class VideoFit {
    Contain, // the whole picture, with bars where the shapes differ
    Cover,   // the tile filled, the picture's edges cut
};

// Where and how one image of the page shows a participant's video.
struct VideoPlacement {
    std::string who; // a peer id, or "self" for the own preview
    VideoRect rect;
    VideoFit fit = VideoFit::Contain;
    bool mirror = false;
    double radius = 0; // of the tile's rounded corners
    // Page elements that sit on the tile (its caption, a menu): the video leaves them out,
    // so the page shows through. Relative to `rect`.
    std::vector<VideoRect> holes;
};

// The arguments of "place_video" (without the view's name), checked.
Result<VideoPlacement> parse_placement(const Json& args);

// Where a picture of `frame_width` x `frame_height` lands in a box of that size.
VideoRect fit_frame(int frame_width, int frame_height, double box_width, double box_height, VideoFit fit);

// Paints `frame` into a tile of that size at the cairo context's origin, as the placement
// says (fit, mirror, rounded corners), leaving the placement's holes untouched.
void paint_video(cairo_t* cr, cairo_surface_t* frame, double width, double height,
                 const VideoPlacement& placement);

// Main context only. Each view is a widget over the web view; frames arrive per
// participant and every view of that participant is redrawn.
class VideoSurfaces {
  public:
    VideoSurfaces();
    ~VideoSurfaces();
    VideoSurfaces(const VideoSurfaces&) = delete;
    VideoSurfaces& operator=(const VideoSurfaces&) = delete;

    // Shows `who` at the placement over the overlay's view; a known view moves.
    void place(GtkOverlay* overlay, const std::string& view, VideoPlacement placement);
    void remove(const std::string& view);
    // A frame in BGRx of `who`'s video; the sample is kept until a newer one replaces it.
    void frame(const std::string& who, std::shared_ptr<GstSample> sample);
    // The participant's frames go (the call ended for them); their views show nothing.
    void forget(const std::string& who);
    // The call's media ended: every frame goes, the views stay for the next one.
    void drop_frames();
    // Every view and frame goes (the page went).
    void clear();

    // Per participant: frames that arrived, and frames that were drawn in at least one view.
    Json counts() const;

  private:
    struct Frame;
    struct Surface;
    static int on_draw(GtkWidget* widget, cairo_t* cr, void* data);
    void draw(Surface& surface, cairo_t* cr);
    void connect_overlay(GtkOverlay* overlay);

    std::map<std::string, std::unique_ptr<Surface>> m_surfaces;
    std::map<std::string, std::shared_ptr<Frame>> m_frames;
    std::map<std::string, std::uint64_t> m_received;
    struct DrawnCount {
        std::uint64_t last = 0; // the sequence drawn last
        std::uint64_t count = 0;
    };
    std::map<std::string, DrawnCount> m_drawn;
    GRef<GtkOverlay> m_overlay;
    SignalConnection m_position;
};

} // namespace quorvel
