// Owners for the C objects of the text path (Cairo, Pango and GLib objects,
// fontconfig, HarfBuzz): each holds one reference, gives it back when the
// owner goes, on every path, and moves with the owner. get() lends the
// object; release() gives the reference up. Each is named for the type it
// owns: owned::PangoLayout owns a PangoLayout*.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <hb.h>
#include <pango/pango.h>

#include <memory>

namespace owned {

// Gives one reference back with Free; nothing for null.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* object) const noexcept {
    Free(object);
  }
};

template <typename T, auto Free>
using Owner = std::unique_ptr<T, FreeWith<Free>>;

using CairoSurface = Owner<cairo_surface_t, cairo_surface_destroy>;
using CairoContext = Owner<cairo_t, cairo_destroy>;
using CairoScaledFont = Owner<cairo_scaled_font_t, cairo_scaled_font_destroy>;
using CairoFontOptions = Owner<cairo_font_options_t, cairo_font_options_destroy>;

// GObjects (layouts, fonts, font maps, contexts): one reference each.
template <typename T>
using GObject = Owner<T, g_object_unref>;
using PangoLayout = GObject<::PangoLayout>;
using PangoFont = GObject<::PangoFont>;
using PangoFontMap = GObject<::PangoFontMap>;
using PangoContext = GObject<::PangoContext>;
using PangoFontDescription = Owner<::PangoFontDescription, pango_font_description_free>;
using PangoAttrList = Owner<::PangoAttrList, pango_attr_list_unref>;
using PangoLayoutIter = Owner<::PangoLayoutIter, pango_layout_iter_free>;
using PangoFontMetrics = Owner<::PangoFontMetrics, pango_font_metrics_unref>;

using FcConfig = Owner<::FcConfig, FcConfigDestroy>;
using FcPattern = Owner<::FcPattern, FcPatternDestroy>;

using HbFont = Owner<hb_font_t, hb_font_destroy>;

// A reference of its own on a scaled font that someone else holds.
inline CairoScaledFont ReferenceOf(cairo_scaled_font_t* font) {
  return CairoScaledFont(cairo_scaled_font_reference(font));
}

}  // namespace owned
