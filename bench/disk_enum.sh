#!/bin/sh
# Runs the disk enumeration benchmark inside a fresh test sandbox (the program
# lays out /sys, /dev, /run and /tmp). With the disk stand-in built, it is
# preloaded and the disks run (their temperatures are read through SMART);
# otherwise they are offline and no command is sent.
# Usage: bench/disk_enum.sh [BUILD_DIR] [benchmark options...]
# BUILD_DIR is configured with -DUPDATER_BENCH=ON (default: build).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
[ $# -gt 0 ] && shift
shim="$build/tests/fakes/libfakedisk.so"
if [ -f "$shim" ]; then
	exec "$build/tests/sandbox-run" \
		--env LD_PRELOAD="$shim" \
		--env FAKEDISK_DIR=/run/fakedisk -- \
		"$build/bench/disk_enum_bench" "$@"
fi
exec "$build/tests/sandbox-run" -- "$build/bench/disk_enum_bench" "$@"
