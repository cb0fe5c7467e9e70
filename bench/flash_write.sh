#!/bin/sh
# Runs the flash-write benchmark inside a fresh test sandbox with the flash
# stand-in preloaded (the program lays out /dev/mtd1, /dev/mtd3 and /dev/mtd5
# and writes /run/fakemtd and /tmp), then, in a second sandbox with the
# stand-in's journal on, one flash run whose device work it prints against the
# least it needs.
# The timed runs keep the journal off: its writing would be timed too.
# Usage: bench/flash_write.sh [BUILD_DIR] [benchmark options...]
# BUILD_DIR is configured with -DUPDATER_BENCH=ON (default: build).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
[ $# -gt 0 ] && shift
run() {
	"$build/tests/sandbox-run" \
		--env LD_PRELOAD="$build/tests/fakes/libfakemtd.so" \
		--env FAKEMTD_LAYOUT=/run/fakemtd/layout.json \
		--env FAKEMTD_FAULTS=/run/fakemtd/faults "$@"
}
run -- "$build/bench/flash_write_bench" "$@"
run --env FAKEMTD_JOURNAL=/run/fakemtd/journal -- "$build/bench/flash_write_bench" --device-work
