#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own, so the web engine
# really draws and the screenshots show the pages. Without a working Xvfb the
# program runs offscreen as every other test does (the pictures then lack the
# pages' content, the test itself is the same).
if command -v xvfb-run >/dev/null 2>&1; then
  # A display number of this run's own; parallel runs do not meet.
  display=$((200 + $$ % 700))
  if xvfb-run -n "$display" -s "-screen 0 1280x900x24" true >/dev/null 2>&1; then
    export QT_QPA_PLATFORM=xcb
    exec xvfb-run -n "$display" -s "-screen 0 1280x900x24" "$@"
  fi
  echo "with-display: Xvfb did not start; running offscreen" >&2
fi
exec "$@"
