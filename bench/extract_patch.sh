#!/bin/sh
# Runs the archive-extraction benchmark inside a fresh test sandbox, with the
# stand-in cksum tool bound at /usr/bin/cksum (the program writes /volume1 and
# /tmp/update.progress).
# Usage: bench/extract_patch.sh [BUILD_DIR] [benchmark options...]
# BUILD_DIR is configured with -DUPDATER_BENCH=ON (default: build).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
[ $# -gt 0 ] && shift
exec "$build/tests/sandbox-run" --ro-bind "$build/tests/tools/cksum" /usr/bin/cksum -- \
	"$build/bench/extract_patch_bench" "$@"
