#!/usr/bin/env bash
# make test-debian13: the README's test command on Debian 13, beside the
# machine's Debian 12, and the packages of both installed where nothing else is.
#
#  1. A Debian 13 root (build/chroots/debian13, made once with debootstrap and
#     kept) gets a clean clone of this checkout's HEAD, as CI clones main, and
#     runs `make test` in it (which installs what it needs there), then
#     `make package`.
#  2. That package is installed with apt into a copy of a bare Debian 13 root,
#     and the Debian 12 package built here (`make package`) into a copy of a
#     bare Debian 12 root; in each, the installed programs are run
#     (tests/package/install-in-clean-root.sh).
#
# TROVELA_DEBIAN13_STEPS picks steps: "suite", "install" or both (the default).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
steps="${TROVELA_DEBIAN13_STEPS:-suite install}"
chroot_tool="$here/scripts/debian-chroot.sh"
roots="$here/build/chroots"
out="$here/build/debian13"
mkdir -p "$roots" "$out"

started=$(date +%s)
say() { echo "test-debian13 [$(( $(date +%s) - started ))s]: $*"; }

# The bare Debian 12 root is only needed at the end: it is made meanwhile
# (debootstrap mostly waits for the network).
bare12_log="$out/bookworm-bare.log"
bare12_pid=""
if [[ " $steps " == *" install "* ]]; then
  "$chroot_tool" make bookworm "$roots/bookworm-bare" >"$bare12_log" 2>&1 &
  bare12_pid=$!
fi

if [[ " $steps " == *" suite "* ]]; then
  root="$roots/debian13"
  if [ ! -f "$root/.trovela-root" ]; then
    # The build root starts as a copy of the bare one, with make to start the
    # test command (which installs everything else itself).
    say "the Debian 13 root"
    "$chroot_tool" make trixie "$roots/trixie-bare"
    "$chroot_tool" copy "$roots/trixie-bare" "$root.new"
    "$chroot_tool" run "$root.new" bash -c 'apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends make ca-certificates >/dev/null'
    mv "$root.new" "$root"
  fi
  say "a clean clone of $(git rev-parse --short HEAD)"
  rm -rf "$root/work/trovela"
  mkdir -p "$root/work"
  git clone -q --no-hardlinks "$here" "$root/work/trovela"
  say "make test, then make package, inside Debian 13"
  "$chroot_tool" run "$root" bash -c 'cd /work/trovela && make test && make package'
  rm -f "$out"/trovela_*.deb
  cp "$root"/work/trovela/build/default/package/trovela_*.deb "$out/"
  say "Debian 13 suite passed; package: $(ls "$out"/trovela_*.deb)"
fi

if [[ " $steps " == *" install "* ]]; then
  deb13="$(ls "$out"/trovela_*.deb 2>/dev/null | head -n1 || true)"
  [ -n "$deb13" ] || { echo "test-debian13: no Debian 13 package in $out (run the suite step first)" >&2; exit 1; }
  say "the Debian 12 package, built here"
  make package >/dev/null
  deb12="$(ls build/default/package/trovela_*.deb | head -n1)"
  bash tests/package/install-in-clean-root.sh trixie "$deb13"
  wait "$bare12_pid" || { cat "$bare12_log" >&2; echo "test-debian13: the bare Debian 12 root could not be made" >&2; exit 1; }
  bash tests/package/install-in-clean-root.sh bookworm "$deb12"
  say "both packages installed and ran"
fi
