#!/usr/bin/env bash
# Runs the benchmarks of a build tree and measures the program's start-up.
#   bash bench/run.sh build/default
set -euo pipefail
build="${1:-build/default}"
"$build/bench/movement_bench" --benchmark_min_time=0.2
"$build/bench/ios_location_bench" 60
"$build/bench/device_bench" 60
"$build/bench/devtool_location_bench" 200 20
"$build/bench/tunnel_bench" 200 5
"$build/bench/map_bench" 2000
"$build/bench/page_bench" 10
"$build/bench/gpx_bench" 5
"$build/bench/group_bench" 10 1000
bash "$(dirname "$0")/startup.sh" "$build/src/app/trovela"
