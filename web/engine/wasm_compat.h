// SPDX-License-Identifier: MIT
// Included ahead of every core source of the WebAssembly build. Emscripten 3.1.6 (Debian 12)
// ships a libc++ from before std::make_unique_for_overwrite; this is its standard meaning
// (the array form, the only one the core uses).
#pragma once
#include <memory>
#include <type_traits>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 16000
namespace std {
template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n) {
  return unique_ptr<T>(new remove_extent_t<T>[n]);
}
}  // namespace std
#endif
