#!/usr/bin/env bash
# Installs a Trovela package with apt into a bare Debian root (debootstrap's
# minimal system and nothing else), so apt has to resolve every dependency from
# the archive, and runs what a user runs first:
#   trovela --version, trovelactl --help, the device-services tool's usage, and
#   trovela started offscreen for a few seconds and then asked to quit.
# It prints the package's Depends line and installed size for the record.
#
#   tests/package/install-in-clean-root.sh SUITE PACKAGE.deb
#
# The bare root (build/chroots/SUITE-bare) is made once and kept; each run
# installs into a fresh copy of it (build/chroots/SUITE-install).
set -euo pipefail

suite="$1" deb="$(readlink -f "$2")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
chroot_tool="$here/scripts/debian-chroot.sh"
bare="$here/build/chroots/$suite-bare"
root="$here/build/chroots/$suite-install"

fail() { echo "install-in-clean-root ($suite): FAILED: $*" >&2; exit 1; }
say() { echo "install-in-clean-root ($suite): $*"; }

"$chroot_tool" make "$suite" "$bare"
"$chroot_tool" copy "$bare" "$root"
cp "$deb" "$root/tmp/trovela.deb"

say "Depends: $(dpkg-deb -f "$deb" Depends)"
say "Installed-Size: $(dpkg-deb -f "$deb" Installed-Size) KiB"

inside() { "$chroot_tool" run "$root" "$@"; }

inside bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/trovela.deb' \
  >"$root.apt.log" 2>&1 || { tail -n 40 "$root.apt.log" >&2; fail "apt could not install the package"; }
say "installed with apt ($(grep -c '^Setting up' "$root.apt.log") packages set up)"

version="$(inside trovela --version)" || fail "trovela --version"
say "trovela --version: $(echo "$version" | tr '\n' ' ')"
[[ "$version" == "trovela "*$'\n'"resources: /usr/share/trovela" ]] || fail "unexpected version text: $version"

help="$(inside trovelactl --help)" || fail "trovelactl --help"
[[ "$help" == usage:*"trovelactl list"* ]] || fail "unexpected trovelactl usage: $help"
say "trovelactl --help: $(echo "$help" | head -n1)"

usage="$(inside /usr/share/trovela/devtool/trovela-devtool --help)" || fail "the device-services tool's --help"
[[ "$usage" == usage:*"remote start-tunnel"* ]] || fail "unexpected tool usage: $usage"
say "device-services tool --help: $(echo "$usage" | head -n1)"

# The userspace tunnel helper starts (its libraries, lwIP among them, came with
# the package's dependencies); without a phone it only tells its usage.
if tunnel="$(inside /usr/share/trovela/devtool/trovela-devtool-tunnel 2>&1)"; then
  fail "the tunnel helper ran without a phone: $tunnel"
fi
[[ "$tunnel" == usage:* ]] || fail "the tunnel helper did not start: $tunnel"
say "tunnel helper: $(echo "$tunnel" | head -n1)"

# Offscreen, as root in a root without a session: the web engine's sandbox
# needs user namespaces a chroot does not give, so it is turned off here.
inside bash -c '
  export HOME=/root XDG_RUNTIME_DIR=/tmp/runtime-root QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  trovela >/tmp/trovela.err 2>&1 &
  pid=$!
  sleep 6
  if ! kill -0 "$pid" 2>/dev/null; then echo "trovela ended by itself:"; cat /tmp/trovela.err; exit 1; fi
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then echo "trovela exited with $status:"; cat /tmp/trovela.err; exit 1; fi
  grep -q "Web ui willAppear" /tmp/trovela.err || { echo "the window never came up:"; cat /tmp/trovela.err; exit 1; }
' || fail "trovela did not start offscreen and quit cleanly"
say "trovela started offscreen, showed its window and quit cleanly on SIGTERM"
