// Owning handles for GLib, GObject and friends.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace tolva::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// A reference to a GObject of type T, released with g_object_unref.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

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

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Collects a GError out-parameter: `GErrorSlot e; call(..., e.out()); if (e) ...`.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
  ~GErrorSlot() { GErrorDeleter{}(raw_); }

 private:
  GError* raw_ = nullptr;
};

}  // namespace tolva::shell::gtk
