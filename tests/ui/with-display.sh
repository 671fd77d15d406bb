#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own, so the web engine
# really draws and the screenshots show the pages. Without a working Xvfb the
# program runs offscreen as every other test does (the pictures then lack the
# pages' content, the test itself is the same). TROVELA_TEST_DISPLAY=offscreen
# skips the display: the sanitizer presets set it, since software drawing on a
# display under AddressSanitizer takes the roads several times as long (the
# iOS 17 road 59 s instead of 8 s) and the pictures are the default run's job.
if [ "${TROVELA_TEST_DISPLAY:-}" = offscreen ]; then exec "$@"; fi
if command -v xvfb-run >/dev/null 2>&1; then
  # A display number of this run's own; parallel runs do not meet.
  display=$((200 + $$ % 700))
  if xvfb-run -n "$display" -s "-screen 0 1920x1200x24" true >/dev/null 2>&1; then
    export QT_QPA_PLATFORM=xcb
    exec xvfb-run -n "$display" -s "-screen 0 1920x1200x24" "$@"
  fi
  echo "with-display: Xvfb did not start; running offscreen" >&2
fi
exec "$@"
