#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own, so the web engine
# really draws and the screenshots show the pages. Without xvfb-run the
# program runs offscreen as every other test does (the pictures then lack the
# pages' content).
if command -v xvfb-run >/dev/null 2>&1; then
  export QT_QPA_PLATFORM=xcb
  # A display number of this run's own; parallel runs do not meet.
  exec xvfb-run -n $((200 + $$ % 700)) -s "-screen 0 1280x900x24" "$@"
fi
exec "$@"
