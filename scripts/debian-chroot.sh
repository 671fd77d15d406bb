#!/usr/bin/env bash
# A Debian root of its own, made with debootstrap and kept, for building and
# testing Trovela on another Debian release than the machine's, or for
# installing its package into a system that has nothing else.
#
#   scripts/debian-chroot.sh make  SUITE ROOT [PACKAGE,...]   debootstrap once (kept)
#   scripts/debian-chroot.sh run   ROOT COMMAND...            run as root inside
#   scripts/debian-chroot.sh copy  FROM TO                    a throwaway copy
#
# The root gets the host's way onto the network (name resolution, the
# certificate bundle, apt's proxy settings and npm's settings), since a machine
# that only reaches the package registries through a proxy with its own
# certificate would otherwise reach nothing from inside. Nothing of the host is
# bind-mounted: the root gets its own /proc, /sys, /dev/pts and /dev/shm while a
# command runs, and those are unmounted again afterwards, so removing a root
# never reaches into the host.
set -euo pipefail

mirror="${TROVELA_DEBIAN_MIRROR:-}"
if [ -z "$mirror" ]; then
  # The mirror the host's own apt uses, else Debian's.
  mirror="$(grep -hoE '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null |
            awk '{print $2}' | head -n1 || true)"
  mirror="${mirror:-http://deb.debian.org/debian}"
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Paths are made absolute first: /proc/mounts lists absolute ones.
absolute() { realpath -m "$1"; }
mounted() { awk -v p="$(absolute "$1")" '$2 == p {found = 1} END {exit !found}' /proc/mounts; }

unmount_all() {
  local root="$1" m
  for m in dev/shm dev/pts sys proc; do
    if mounted "$root/$m"; then as_root umount -l "$root/$m" || true; fi
  done
}

# Nothing is removed or copied while anything is still mounted inside a root.
assert_unmounted() {
  local root
  root="$(absolute "$1")"
  if awk -v p="$root/" 'index($2, p) == 1 {found = 1} END {exit !found}' /proc/mounts; then
    echo "debian-chroot: something is still mounted inside $root; not touching it" >&2
    exit 1
  fi
}

# The host's network settings, copied in before every run (they may change).
network_settings() {
  local root="$1" f
  as_root cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  as_root mkdir -p "$root/etc/ssl/certs" "$root/etc/apt/apt.conf.d" "$root/usr/local/share/ca-certificates" "$root/root"
  if [ -d /usr/local/share/ca-certificates ]; then
    as_root cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  fi
  # The root's own bundle is made again with the host's extra certificates;
  # a root without ca-certificates yet gets the host's bundle.
  if [ -x "$root/usr/sbin/update-ca-certificates" ]; then
    as_root chroot "$root" /usr/sbin/update-ca-certificates >/dev/null 2>&1 || true
  elif [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    as_root cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
  fi
  for f in $(grep -lis 'proxy' /etc/apt/apt.conf.d/* 2>/dev/null || true); do
    as_root cp "$f" "$root/etc/apt/apt.conf.d/"
  done
  for f in /etc/npmrc /usr/etc/npmrc; do
    if [ -f "$f" ]; then as_root mkdir -p "$root$(dirname "$f")" && as_root cp "$f" "$root$f"; fi
  done
  if [ -f "$HOME/.npmrc" ]; then as_root cp "$HOME/.npmrc" "$root/root/.npmrc"; fi
}

cmd="${1:-}"
case "$cmd" in
  make)
    suite="$2" root="$(absolute "$3")" include="${4:-}"
    if [ -f "$root/.trovela-root" ]; then exit 0; fi
    if ! command -v debootstrap >/dev/null 2>&1; then
      as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap
    fi
    # A half-made root from an interrupted run is started again.
    unmount_all "$root"
    assert_unmounted "$root"
    as_root rm -rf "$root"
    mkdir -p "$(dirname "$root")"
    echo "debian-chroot: making a Debian $suite root in $root from $mirror"
    as_root debootstrap --variant=minbase ${include:+--include="$include"} "$suite" "$root" "$mirror" >"$root.log" 2>&1 || {
      tail -n 30 "$root.log" >&2
      exit 1
    }
    # The release as a user has it: with its updates and security fixes.
    case "$suite" in
      bookworm | trixie | forky)
        security="$(dirname "$mirror")/debian-security"
        printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s %s-security main\n' \
          "$mirror" "$suite" "$mirror" "$suite" "$security" "$suite" | as_root tee "$root/etc/apt/sources.list" >/dev/null
        ;;
    esac
    # A root is a system of its own: no daemon starts inside while packages install.
    printf '#!/bin/sh\nexit 101\n' | as_root tee "$root/usr/sbin/policy-rc.d" >/dev/null
    as_root chmod 755 "$root/usr/sbin/policy-rc.d"
    as_root touch "$root/.trovela-root"
    ;;
  run)
    root="$(absolute "$2")"
    shift 2
    [ -f "$root/.trovela-root" ] || { echo "debian-chroot: $root is not a root made by this script" >&2; exit 2; }
    network_settings "$root"
    trap 'unmount_all "$root"' EXIT
    as_root mkdir -p "$root/proc" "$root/sys" "$root/dev/pts" "$root/dev/shm"
    mounted "$root/proc" || as_root mount -t proc proc "$root/proc"
    mounted "$root/sys" || as_root mount -t sysfs sysfs "$root/sys"
    mounted "$root/dev/pts" || as_root mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
    mounted "$root/dev/shm" || as_root mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    # /dev/ptmx of the root's own devpts instance, so terminals opened inside work.
    as_root rm -f "$root/dev/ptmx" && as_root ln -s pts/ptmx "$root/dev/ptmx"
    set +e
    as_root chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
      "$@"
    status=$?
    set -e
    exit "$status"
    ;;
  copy)
    from="$(absolute "$2")" to="$(absolute "$3")"
    [ -f "$from/.trovela-root" ] || { echo "debian-chroot: $from is not a root made by this script" >&2; exit 2; }
    unmount_all "$to"
    assert_unmounted "$to"
    assert_unmounted "$from"
    as_root rm -rf "$to"
    as_root cp -a "$from" "$to"
    ;;
  *)
    sed -n '2,9p' "$0" >&2
    exit 2
    ;;
esac
