#!/bin/sh
# Runs the manifest-check benchmark inside a fresh test sandbox, with the stand-in
# cksum tool bound at /usr/bin/cksum (the program writes /tmp/cksum.tmp).
# Usage: bench/cksum_check_dir.sh [BUILD_DIR] [benchmark options...]
# BUILD_DIR is configured with -DUPDATER_BENCH=ON (default: build).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
[ $# -gt 0 ] && shift
exec "$build/tests/sandbox-run" --ro-bind "$build/tests/tools/cksum" /usr/bin/cksum -- \
	"$build/bench/cksum_check_dir_bench" "$@"
