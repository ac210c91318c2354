// Owners for GLib values: a GObject reference, a GError, GBytes and g_free'd memory, each given back
// when its owner goes.
#pragma once

#include <glib-object.h>

#include <memory>

namespace qv::platform::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Takes over a reference the caller owns (a constructor's or a *_new function's).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
template <class T>
using GFreed = std::unique_ptr<T, GFree>;

}  // namespace qv::platform::gtk
