/*
 * Draws the tray's two images as cairo vector art and saves them as PNG files. Both share one
 * white mark and are laid out on a 32-unit square; write_png makes the surface, scales those units
 * to the requested pixels, runs the drawing function it is given and saves the result.
 * write_tray_images makes sure the folder exists first and stops at the first failure.
 */
#include "platform/tray/tray_images.h"

#include <cairo.h>

#include <cmath>
#include <string>

namespace platform::tray {

namespace {

// The microphone mark in a 32 x 32 design space, in white.
void draw_mark(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The capsule: 6 wide, 12 high, from (13, 7), fully rounded ends.
    cairo_new_sub_path(cr);
    // This arc runs over the top from (13, 10) to (19, 10) and the next one under the bottom from
    // (19, 16) to (13, 16); cairo joins them with one straight side and closing the path adds the
    // other.
    cairo_arc(cr, 16, 10, 3, M_PI, 2 * M_PI);
    cairo_arc(cr, 16, 16, 3, 0, M_PI);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The holder and the stand.
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Decreasing angles take this arc below the capsule, from (10, 16) through (16, 22), where the
    // stand starts, to (22, 16).
    cairo_arc_negative(cr, 16, 16, 6, M_PI, 0);
    cairo_stroke(cr);
    cairo_move_to(cr, 16, 22);
    cairo_line_to(cr, 16, 26);
    cairo_stroke(cr);
}

void rounded_square(cairo_t* cr, double x, double y, double size, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + size - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + size - radius, y + size - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + size - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void draw_recording_icon(cairo_t* cr) {
    cairo_set_source_rgb(cr, 0x1f / 255.0, 0x23 / 255.0, 0x28 / 255.0);
    rounded_square(cr, 0, 0, 32, 7);
    cairo_fill(cr);
    draw_mark(cr);
    cairo_set_source_rgb(cr, 0xe5 / 255.0, 0x48 / 255.0, 0x4d / 255.0);
    cairo_arc(cr, 25, 7, 6, 0, 2 * M_PI);
    cairo_fill(cr);
}

core::Result<void> write_png(const std::filesystem::path& file, int size, void (*draw)(cairo_t*)) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size / 32.0, size / 32.0);
    draw(cr);
    cairo_destroy(cr);
    // A surface that could not be created is an error object, not null, so its failure also comes
    // out in this status.
    cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        return core::AppError::format("cannot write {}: {}", file.string(),
                                      cairo_status_to_string(status));
    }
    return core::Ok{};
}

}  // namespace

void draw_app_icon(cairo_t* cr) {
    cairo_set_source_rgb(cr, 0x2f / 255.0, 0x6f / 255.0, 0x5e / 255.0);
    cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
    cairo_fill(cr);
    draw_mark(cr);
}

core::Result<void> write_app_icon(const std::filesystem::path& file, int size) {
    return write_png(file, size, draw_app_icon);
}

core::Result<void> write_tray_images(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return core::AppError::from(ec).context("cannot create " + folder.string());
    ORVEL_TRY_VOID(write_app_icon(folder / (std::string(kAppImage) + ".png"), kAppImageSize));
    return write_png(folder / (std::string(kRecordingImage) + ".png"), kRecordingImageSize,
                     draw_recording_icon);
}

}  // namespace platform::tray
