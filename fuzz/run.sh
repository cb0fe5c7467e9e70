#!/bin/sh
# Runs fuzz targets, each in its own sandbox, FUZZ_JOBS at once (one per core),
# for a given time, starting from the seed corpora; then prints one row per
# target: executions, wall time, edges covered and what it found.
#   sh fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# BUILD_DIR is a build configured with -DUPDATER_FUZZ=ON. What each run finds
# (inputs that crash, leak, trip UBSan, time out or fail a model check) lands
# in BUILD_DIR/fuzz-runs/TARGET/artifacts/; the grown corpus in .../corpus/.
set -eu
if [ $# -lt 2 ]; then
	echo "usage: sh fuzz/run.sh BUILD_DIR SECONDS [TARGET...]" >&2
	exit 2
fi
src=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
secs=$2
shift 2
if [ $# -eq 0 ]; then
	set -- $(cd "$src" && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi
runs="$build/fuzz-runs"
mkdir -p "$runs"
jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
began=$(date +%s)

one() {
	t=$1
	w="$runs/$t"
	rm -rf "$w"
	mkdir -p "$w/corpus" "$w/artifacts"
	start=$(date +%s)
	# The writable system trees in memory: the writers fsync, and on a disk
	# that would be most of each execution.
	"$build/tests/sandbox-run" --size /tmp 268435456 --size /etc 67108864 --size /etc.defaults 67108864 \
		--size /run 67108864 --ro-bind "$src/corpus/$t" "$src/corpus/$t" --bind "$w" "$w" \
		--env ASAN_OPTIONS=detect_leaks=1 --env UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 -- \
		"$build/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
		-artifact_prefix="$w/artifacts/" "$w/corpus" "$src/corpus/$t" >"$w/log" 2>&1 || true
	echo $(($(date +%s) - start)) >"$w/wall"
}

# One job slot per core: a token in a pipe for each, taken before a target
# starts and given back when it ends, so a finished target's core takes the next
# one at once (plain sh has no wait for any one child).
slots="$runs/.slots"
rm -f "$slots"
mkfifo "$slots"
exec 3<>"$slots"
rm -f "$slots"
n=0
while [ "$n" -lt "$jobs" ]; do
	echo >&3
	n=$((n + 1))
done
for t in "$@"; do
	if [ ! -x "$build/fuzz/$t" ]; then
		echo "no target $build/fuzz/$t" >&2
		exit 2
	fi
done
for t in "$@"; do
	read -r _ <&3
	(
		one "$t" 3>&- || true
		echo >&3
	) &
done
wait
exec 3>&-

echo "| target | executions | wall time (s) | edges | findings |"
echo "|---|---|---|---|---|"
status=0
for t in "$@"; do
	w="$runs/$t"
	execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$w/log" | tail -n 1)
	edges=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' "$w/log" | tail -n 1)
	found=$(ls "$w/artifacts" | wc -l)
	[ "$found" -eq 0 ] || status=1
	echo "| $t | ${execs:-?} | $(cat "$w/wall") | ${edges:-?} | $found |"
done
echo "wall time of the whole run: $(($(date +%s) - began)) s, $# targets, $jobs at once"
exit $status
