// Owning handles for the objects of C libraries: a pointer that the library's own release
// function frees when its owner goes, as a std::unique_ptr with that function for deleter.
//
//   using Db = CHandle<sqlite3, sqlite3_close_v2>;
//
// `release` is a function, or a lambda without captures, that takes the pointer; whatever it
// returns is dropped. As with any unique_ptr, a null handle is never released. Nothing here knows
// any library, so the portable core and the platform layers share the one template.
#pragma once

#include <memory>

namespace tolva {

template <auto release>
struct CRelease {
  template <class T>
  void operator()(T* handle) const {
    static_cast<void>(release(handle));
  }
};

template <class T, auto release>
using CHandle = std::unique_ptr<T, CRelease<release>>;

}  // namespace tolva
