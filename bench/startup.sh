#!/usr/bin/env bash
# Start-up time and peak resident memory of the program up to a shown main
# window (offscreen), from /usr/bin/time -v, as the median of five runs.
#   bash bench/startup.sh build/default/src/app/trovela
set -euo pipefail
bin="${1:-build/default/src/app/trovela}"
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
secs=(); kib=()
for i in 1 2 3 4 5; do
  /usr/bin/time -v "$bin" --quit-after-show 2> "$scratch/time.txt" >/dev/null
  secs+=("$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$scratch/time.txt")")
  kib+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$scratch/time.txt")")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
echo "start-up to shown window: $(median "${secs[@]}") s (median of 5)"
echo "peak resident memory:     $(median "${kib[@]}") KiB (median of 5)"
