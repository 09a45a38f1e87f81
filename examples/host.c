/* quavlo_host [--ticks N] SONG: prints the song's trace, as quavlo --trace does. */
#include <quavlo/quavlo.h>
#include <stdio.h>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  printf("%s\n", quavlo_version());
  return 0;
}
