// Owning handles for GLib, GObject and friends.
#pragma once

#include <glib-object.h>

#include <string>

#include "core/c_handle.h"

namespace tolva::shell::gtk {

// A reference to a GObject of type T, released with g_object_unref.
template <class T>
using GObjectPtr = CHandle<T, g_object_unref>;

// Takes a reference that the caller already owns (a "transfer full" result).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}
// Adds a reference of our own to an object owned elsewhere.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using GCharPtr = CHandle<gchar, g_free>;
using GErrorPtr = CHandle<GError, g_error_free>;

// Collects a GError out-parameter: `GErrorSlot e; call(..., e.out()); if (e) ...`.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
  ~GErrorSlot() {
    if (raw_) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

}  // namespace tolva::shell::gtk
