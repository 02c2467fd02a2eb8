/*
 * Shows call video in drawing areas stacked over another widget. Placements come from the page as
 * JSON, are checked by parse_placement and stored per view by place(), while frame() wraps each
 * incoming sample's memory as a cairo image per participant. The two meet only by participant name
 * at draw time, so a view may exist before its first frame and a frame before its view. Both
 * place() and frame() merely queue a redraw; GTK then calls on_draw, which leads through draw() to
 * paint_video. The maps have no lock, so calls must stay on the one thread that runs GTK.
 */
#include "video_surfaces.h"

#include <algorithm>
#include <cmath>
#include <gst/gst.h>
#include <gtk/gtk.h>

namespace quorvel {
namespace {

// Larger than any screen; a page asking for more is not placing a tile.
constexpr double kMaxCoordinate = 100'000;
// Each hole is cut out again at every draw, so this also bounds the work per repaint.
constexpr std::size_t kMaxHoles = 16;

Result<double> number_arg(const Json& object, const char* key, double low, double high) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return Error{std::string("argument '") + key + "' must be a number"};
    const double value = it->get<double>();
    // NaN compares false with both bounds, so the finite test is what refuses it. The bounds
    // themselves are allowed.
    if (!std::isfinite(value) || value < low || value > high)
        return Error{std::string("argument '") + key + "' is out of range"};
    return value;
}

Result<VideoRect> rect_arg(const Json& object) {
    if (!object.is_object())
        return Error{"a rectangle must be an object"};
    // The position may be negative, for a tile partly outside the view. A zero width or height
    // also passes, and place() then hides the widget.
    auto x = number_arg(object, "x", -kMaxCoordinate, kMaxCoordinate);
    auto y = number_arg(object, "y", -kMaxCoordinate, kMaxCoordinate);
    auto width = number_arg(object, "width", 0, kMaxCoordinate);
    auto height = number_arg(object, "height", 0, kMaxCoordinate);
    for (const auto* part : {&x, &y, &width, &height})
        if (!*part)
            return part->error();
    return VideoRect{*x, *y, *width, *height};
}

struct RegionDestroy {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDestroy>;

void rounded_rect(cairo_t* cr, double width, double height, double radius) {
    // At most half the shorter side, so that opposite arcs can't overlap: 100 x 40 with a radius
    // of 30 gets 20 and ends in half circles.
    radius = std::min({radius, width / 2, height / 2});
    if (radius <= 0) {
        cairo_rectangle(cr, 0, 0, width, height);
        return;
    }
    // Without a new sub-path, cairo would draw a line from any current point to the start of the
    // first arc. The four arcs run clockwise from the top right, and cairo adds the straight edges
    // between them.
    cairo_new_sub_path(cr);
    cairo_arc(cr, width - radius, radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, width - radius, height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, radius, height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

} // namespace

Result<VideoPlacement> parse_placement(const Json& args) {
    if (!args.is_object())
        return Error{"the placement must be an object"};
    VideoPlacement placement;
    auto who = args.find("who");
    if (who == args.end() || !who->is_string() || who->get<std::string>().empty())
        return Error{"argument 'who' must be a participant"};
    placement.who = who->get<std::string>();
    auto rect = rect_arg(args);
    if (!rect)
        return rect.error();
    placement.rect = *rect;
    const std::string fit = args.value("fit", "contain");
    if (fit != "contain" && fit != "cover")
        return Error{"argument 'fit' must be \"contain\" or \"cover\""};
    placement.fit = fit == "cover" ? VideoFit::Cover : VideoFit::Contain;
    if (auto mirror = args.find("mirror"); mirror != args.end()) {
        if (!mirror->is_boolean())
            return Error{"argument 'mirror' must be a boolean"};
        placement.mirror = mirror->get<bool>();
    }
    // The radius is not compared with the rectangle here; rounded_rect limits it to the size being
    // painted.
    if (args.contains("radius")) {
        auto radius = number_arg(args, "radius", 0, kMaxCoordinate);
        if (!radius)
            return radius.error();
        placement.radius = *radius;
    }
    if (auto holes = args.find("holes"); holes != args.end()) {
        if (!holes->is_array() || holes->size() > kMaxHoles)
            return Error{"argument 'holes' must be a short list of rectangles"};
        for (const auto& hole : *holes) {
            auto parsed = rect_arg(hole);
            if (!parsed)
                return parsed.error();
            placement.holes.push_back(*parsed);
        }
    }
    return placement;
}

VideoRect fit_frame(int frame_width, int frame_height, double box_width, double box_height, VideoFit fit) {
    // Guards the divisions below. The empty rectangle tells paint_video that there is nothing to
    // draw.
    if (frame_width <= 0 || frame_height <= 0 || box_width <= 0 || box_height <= 0)
        return {};
    const double across = box_width / frame_width;
    const double down = box_height / frame_height;
    // For 640 x 360 in a 320 x 320 box, across is 0.5 and down about 0.89. Contain takes 0.5 and
    // gives 320 x 180 at (0, 70); Cover takes 0.89 and gives about 569 x 320 at x = -124, so both
    // sides are cut.
    const double scale = fit == VideoFit::Contain ? std::min(across, down) : std::max(across, down);
    const double width = frame_width * scale;
    const double height = frame_height * scale;
    return {(box_width - width) / 2, (box_height - height) / 2, width, height};
}

// The newest picture of a participant, drawn straight from the sample's memory.
struct VideoSurfaces::Frame {
    std::shared_ptr<GstSample> sample;
    GstMapInfo map{};
    bool mapped = false;
    cairo_surface_t* surface = nullptr;
    std::uint64_t sequence = 0;

    // The order matters: the cairo surface points into the mapping, and the mapping belongs to the
    // sample's buffer. The sample member is released only after this body has run. The flags let a
    // frame that frame() gave up halfway clean up just what it had acquired.
    ~Frame() {
        if (surface)
            cairo_surface_destroy(surface);
        if (mapped)
            gst_buffer_unmap(gst_sample_get_buffer(sample.get()), &map);
    }
};

// Its address is the user data of the widget's draw signal, so it must stay put while the handler
// is connected; the map therefore holds it by pointer.
struct VideoSurfaces::Surface {
    VideoSurfaces* owner = nullptr;
    GRef<GtkWidget> widget;
    VideoPlacement placement;
};

VideoSurfaces::VideoSurfaces() = default;

// The widgets may outlive this object inside their container, so their handlers must be
// disconnected before the surfaces they point to are freed.
VideoSurfaces::~VideoSurfaces() {
    clear();
}

void VideoSurfaces::connect_overlay(GtkOverlay* overlay) {
    if (m_overlay.get() == overlay)
        return;
    m_position.disconnect();
    m_overlay = GRef<GtkOverlay>::ref(overlay);
    // GtkOverlay asks this for each child it lays out. The unary plus turns the lambda into the
    // plain function pointer that G_CALLBACK can cast.
    auto position = +[](GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) -> gboolean {
        auto* self = static_cast<VideoSurfaces*>(data);
        for (const auto& [view, surface] : self->m_surfaces) {
            if (surface->widget.get() != child)
                continue;
            const VideoRect& rect = surface->placement.rect;
            allocation->x = static_cast<int>(std::lround(rect.x));
            allocation->y = static_cast<int>(std::lround(rect.y));
            // Position and size are rounded separately, and a size that rounds to 0 becomes 1.
            allocation->width = std::max(1, static_cast<int>(std::lround(rect.width)));
            allocation->height = std::max(1, static_cast<int>(std::lround(rect.height)));
            return TRUE;
        }
        // Not one of our views: GtkOverlay goes on to its default placement.
        return FALSE;
    };
    m_position = SignalConnection(
        overlay, g_signal_connect(overlay, "get-child-position", G_CALLBACK(position), this));
}

void VideoSurfaces::place(GtkOverlay* overlay, const std::string& view, VideoPlacement placement) {
    connect_overlay(overlay);
    auto& slot = m_surfaces[view];
    if (!slot) {
        slot = std::make_unique<Surface>();
        slot->owner = this;
        GtkWidget* area = gtk_drawing_area_new();
        slot->widget = GRef<GtkWidget>::ref(area);
        // Clicks and the pointer reach the page below, as if the video were part of it.
        gtk_widget_set_can_focus(area, FALSE);
        g_signal_connect(area, "draw", G_CALLBACK(on_draw), slot.get());
        gtk_overlay_add_overlay(overlay, area);
        gtk_overlay_set_overlay_pass_through(overlay, area, TRUE);
        gtk_widget_show(area);
    }
    // Must be compared before the new placement overwrites the old one. Only a changed rectangle
    // needs a new layout; fit, mirror, radius and holes need just the redraw. A new view starts
    // from an all-zero rectangle, so its first real one counts as moved.
    const bool moved = slot->placement.rect.x != placement.rect.x ||
                       slot->placement.rect.y != placement.rect.y ||
                       slot->placement.rect.width != placement.rect.width ||
                       slot->placement.rect.height != placement.rect.height;
    slot->placement = std::move(placement);
    // A tile under one pixel either way is hidden but keeps its slot, so a later, larger placement
    // brings it back.
    gtk_widget_set_visible(slot->widget.get(),
                           slot->placement.rect.width >= 1 && slot->placement.rect.height >= 1);
    if (moved)
        gtk_widget_queue_resize(slot->widget.get());
    gtk_widget_queue_draw(slot->widget.get());
}

void VideoSurfaces::remove(const std::string& view) {
    auto it = m_surfaces.find(view);
    if (it == m_surfaces.end())
        return;
    // Taken out of the map but kept alive to the end of the function, because the draw handler
    // holds its address until it is disconnected below.
    std::unique_ptr<Surface> surface = std::move(it->second);
    // clear() passes the entry's own key as `view`, so the name must not be used after this line.
    m_surfaces.erase(it);
    GtkWidget* widget = surface->widget.get();
    g_signal_handlers_disconnect_by_data(widget, surface.get());
    // The window may have taken it along already.
    if (GtkWidget* parent = gtk_widget_get_parent(widget))
        gtk_container_remove(GTK_CONTAINER(parent), widget);
}

void VideoSurfaces::frame(const std::string& who, std::shared_ptr<GstSample> sample) {
    GstCaps* caps = gst_sample_get_caps(sample.get());
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    const GstStructure* structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0;
    int height = 0;
    // A sample without a buffer or a usable size is dropped uncounted, and the previous picture
    // stays.
    if (!buffer || !structure || !gst_structure_get_int(structure, "width", &width) ||
        !gst_structure_get_int(structure, "height", &height) || width <= 0 || height <= 0)
        return;
    auto frame = std::make_shared<Frame>();
    frame->sample = std::move(sample);
    if (!gst_buffer_map(buffer, &frame->map, GST_MAP_READ))
        return;
    frame->mapped = true;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    // Cairo would read past the mapping if the buffer were shorter than the rows it expects. At
    // four bytes a pixel, 640 x 360 needs 2560 x 360 = 921600 bytes. Returning here unmaps through
    // the Frame destructor.
    if (frame->map.size < static_cast<gsize>(stride) * static_cast<gsize>(height))
        return;
    // BGRx in memory is cairo's RGB24 on a little-endian machine.
    frame->surface = cairo_image_surface_create_for_data(const_cast<guint8*>(frame->map.data),
                                                         CAIRO_FORMAT_RGB24, width, height, stride);
    // Numbers start at 1, above the initial `last` of 0, so the first frame drawn is counted.
    frame->sequence = ++m_received[who];
    m_frames[who] = std::move(frame);
    for (const auto& [view, surface] : m_surfaces)
        if (surface->placement.who == who)
            gtk_widget_queue_draw(surface->widget.get());
}

void VideoSurfaces::forget(const std::string& who) {
    // The counters stay, so a participant who returns continues the old numbering and draw() still
    // sees rising sequences.
    m_frames.erase(who);
    for (const auto& [view, surface] : m_surfaces)
        if (surface->placement.who == who)
            gtk_widget_queue_draw(surface->widget.get());
}

void VideoSurfaces::drop_frames() {
    m_frames.clear();
    // Both counters must go together: with `last` left at 50, a numbering restarted at 1 would
    // have its first 50 frames missing from the drawn count.
    m_received.clear();
    m_drawn.clear();
    for (const auto& [view, surface] : m_surfaces)
        gtk_widget_queue_draw(surface->widget.get());
}

void VideoSurfaces::clear() {
    while (!m_surfaces.empty())
        remove(m_surfaces.begin()->first);
    drop_frames();
    m_position.disconnect();
    m_overlay.reset();
}

Json VideoSurfaces::counts() const {
    Json out = Json::object();
    for (const auto& [who, received] : m_received) {
        auto drawn = m_drawn.find(who);
        // Drawn falls behind received when frames are replaced before a redraw: three arrivals
        // followed by one draw give 3 and 1.
        out[who] = {{"received", received}, {"drawn", drawn == m_drawn.end() ? 0 : drawn->second.count}};
    }
    return out;
}

int VideoSurfaces::on_draw(GtkWidget*, cairo_t* cr, void* data) {
    auto* surface = static_cast<Surface*>(data);
    surface->owner->draw(*surface, cr);
    return TRUE;
}

void VideoSurfaces::draw(Surface& surface, cairo_t* cr) {
    auto it = m_frames.find(surface.placement.who);
    if (it == m_frames.end() || !it->second->surface)
        return;
    const Frame& frame = *it->second;
    paint_video(cr, frame.surface, gtk_widget_get_allocated_width(surface.widget.get()),
                gtk_widget_get_allocated_height(surface.widget.get()), surface.placement);
    // Counted once per frame, however many views show it and however often it is redrawn.
    DrawnCount& drawn = m_drawn[surface.placement.who];
    // With frame 7 in two views, the first draw sets `last` to 7 and the second finds 7 > 7 false.
    if (frame.sequence > drawn.last) {
        drawn.last = frame.sequence;
        ++drawn.count;
    }
}

void paint_video(cairo_t* cr, cairo_surface_t* frame, double width, double height,
                 const VideoPlacement& placement) {
    cairo_save(cr);
    // What the page draws on the tile stays visible: the video leaves those pixels alone.
    const cairo_rectangle_int_t whole{0, 0, static_cast<int>(std::ceil(width)),
                                      static_cast<int>(std::ceil(height))};
    RegionPtr area(cairo_region_create_rectangle(&whole));
    for (const VideoRect& hole : placement.holes) {
        // Rounded outwards to whole pixels, so that no edge of the page's element is covered: x
        // 10.4 with width 20.2 cuts from 10 to 31.
        const int left = static_cast<int>(std::floor(hole.x));
        const int top = static_cast<int>(std::floor(hole.y));
        const cairo_rectangle_int_t cut{left, top, static_cast<int>(std::ceil(hole.x + hole.width)) - left,
                                        static_cast<int>(std::ceil(hole.y + hole.height)) - top};
        cairo_region_subtract_rectangle(area.get(), &cut);
    }
    // The remaining rectangles form one path. If the holes cover the whole tile there are none,
    // and clipping to the empty path leaves nothing to paint.
    for (int i = 0; i < cairo_region_num_rectangles(area.get()); ++i) {
        cairo_rectangle_int_t part;
        cairo_region_get_rectangle(area.get(), i, &part);
        cairo_rectangle(cr, part.x, part.y, part.width, part.height);
    }
    cairo_clip(cr);
    // The tile's rounded shape.
    rounded_rect(cr, width, height, placement.radius);
    // Each clip intersects the one before and clears the path, so only pixels inside the region,
    // the rounded shape and the picture get painted.
    cairo_clip(cr);

    const int frame_width = cairo_image_surface_get_width(frame);
    const int frame_height = cairo_image_surface_get_height(frame);
    const VideoRect target = fit_frame(frame_width, frame_height, width, height, placement.fit);
    if (target.width > 0 && target.height > 0) {
        // Only the picture's own rectangle: the bars of a letterbox stay the page's.
        cairo_rectangle(cr, target.x, target.y, target.width, target.height);
        cairo_clip(cr);
        cairo_translate(cr, target.x, target.y);
        if (placement.mirror) {
            // Shifting by the width before flipping keeps the picture in its place: at a width of
            // 320, x = 0 lands on 320 and 320 on 0.
            cairo_translate(cr, target.width, 0);
            cairo_scale(cr, -1, 1);
        }
        cairo_scale(cr, target.width / frame_width, target.height / frame_height);
        // Cairo fixes the source to the transformation in force now, so this must follow the
        // scaling. The filter and extend calls below act on this new source and must come after
        // it.
        cairo_set_source_surface(cr, frame, 0, 0);
        // Bilinear: a tenth of the cost of the better filter at a tile's size, and as sharp to the eye.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        // Edge pixels reach the picture's edge instead of fading into what lies outside it.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

} // namespace quorvel
