#!/bin/sh
# Runs the full-run benchmark inside a fresh test sandbox: the stand-in cksum,
# partition and mount tools bound at their system paths, a 2 GiB tmpfs at
# /volume1; the flash stand-in is preloaded into the updater runs only.
# Usage: bench/full_run.sh [BUILD_DIR] [RUNS]
# BUILD_DIR is configured with -DUPDATER_BENCH=ON (default: build).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
[ $# -gt 0 ] && shift
exec "$build/tests/sandbox-run" \
	--ro-bind "$build/tests/tools/cksum" /usr/bin/cksum \
	--ro-bind "$top/bench/full_run_tools/sfdisk" /sbin/sfdisk \
	--ro-bind "$top/bench/full_run_tools/mount" /bin/mount \
	--size /volume1 2147483648 -- \
	"$build/bench/full_run_bench" "$build/updater/updater" "$build/tests/fakes/libfakemtd.so" "$@"
