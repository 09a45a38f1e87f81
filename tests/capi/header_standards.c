/* SPDX-License-Identifier: MIT */
/* The header in every language standard a host may build with (C89 to C17, C++98 to C++20; the
 * build compiles this file as each, with every warning an error): its macros in #if and each of
 * its structs. */
#include <quavlo/quavlo.h>

#if !QUAVLO_VERSION_AT_LEAST(0, 2, 0) || QUAVLO_VERSION_AT_LEAST(QUAVLO_VERSION_MAJOR + 1, 0, 0)
#error "QUAVLO_VERSION_AT_LEAST does not compare with the header's version"
#endif
#if QUAVLO_VERSION_NUMBER != \
    QUAVLO_VERSION_MAJOR * 10000 + QUAVLO_VERSION_MINOR * 100 + QUAVLO_VERSION_PATCH
#error "QUAVLO_VERSION_NUMBER is not the header's version"
#endif

int quavlo_header_standards(void);

int quavlo_header_standards(void) {
  quavlo_error error;
  quavlo_play_options options;
  quavlo_render_settings render;
  quavlo_smf_settings smf;
  quavlo_event event;
  quavlo_play_options_init(&options);
  quavlo_render_settings_init(&render);
  quavlo_smf_settings_init(&smf);
  error.reserved[0] = 0;
  event.reserved[0] = 0;
  return (int)(options.size + render.size + smf.size) + (int)error.reserved[0] +
         (int)event.reserved[0];
}
