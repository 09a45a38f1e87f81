// SPDX-License-Identifier: MIT
// The leak checker's settings for the program with its windows: read from the program
// itself, so they hold for a windows plugin too.
#if defined(__SANITIZE_ADDRESS__)
#define QUAVLO_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUAVLO_LSAN 1
#endif
#endif

#ifdef QUAVLO_LSAN
// Fontconfig, under FLTK's fonts, keeps its caches until the process ends: not our leak.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif
