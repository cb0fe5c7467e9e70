#!/bin/sh
# Kills the first run of the sweep's system (7400 to 8100) at each of its
# changing system calls in turn, runs one follow-up after each kill (and after
# the first run left to finish, kill point 0), then the first run's command
# once more, and checks after every run that ends that one whole system
# stands, no patch file is lost and no backup can put back another system.
#
#   sh tests/explore-kills.sh BUILD [--system emmc|bootdevice] [--first x|r|g]
#                  [--stride N] [--from K] [--last L] [--follow a,b] [--rotate] [--jobs J] [--out DIR]
#                  [--later]
#
# BUILD: the build tree. --system: the eMMC system with flash partitions (the
# default), or a boot-device system whose boot loader is rewritten too (its
# boot loader must stay whole: the old one or a patch's). --first: the first
# run's command: -x (the default), or a network installer's -r or -g.
# --stride N: every Nth kill point (1: all), from the
# Kth (1); --last L: every one of the program's last L as well (where a run
# finishes and retires what it kept). --rotate: one follow-up for each kill point, each
# in turn (a sample), not every one. --follow: the follow-ups, of Same, SameFails, NewerFails, Group,
# OtherVolume, WithoutRdBin, KilledEarly, FailsEarly, OtherVolumeFails,
# OtherPatchDirFails, CopyThenSameFails, OtherPatchDirArchiveFails, SameArchiveFails, NewerHere,
# OtherVolumeCutCopy, RenamedThenSameFails, MovedThenSameFails, RemovedThenOther,
# RemovedThenOtherWithoutRdBin, NoFlashUpdate, GroupFromOther (all): those of FullRun/Sweep, checked as it checks them. --jobs: cases at a time, each in its own
# sandbox (the cores this shell may use). --out: where each case's log stays
# (else a new directory under /tmp, removed when nothing was found).
# --later: the first run finishes, and the kill points are those of a newer
# patch's run after it (its swap's included), followed by that run failing,
# then succeeding: follow-ups NewerHereKilled (the same directory) and
# NewerOtherKilled (another one), each ended by the first run's command.
# Exit status 0 with no violation, 1 with one, 2 when the exploration cannot run.
set -u

ALL_FOLLOW=Same,SameFails,NewerFails,Group,OtherVolume,WithoutRdBin,KilledEarly,FailsEarly,OtherVolumeFails,OtherPatchDirFails,CopyThenSameFails,OtherPatchDirArchiveFails,SameArchiveFails,NewerHere,OtherVolumeCutCopy,RenamedThenSameFails,MovedThenSameFails,RemovedThenOther,RemovedThenOtherWithoutRdBin,NoFlashUpdate,GroupFromOther
LATER_FOLLOW=NewerHereKilled,NewerOtherKilled
FILTER=ExploreSweep.EmmcKilledAtCall
SYSTEM=emmc FIRST=x

# One case, run by the workers: its result line goes to the results file.
if [ "${1:-}" = --case ]; then
	bin=$2 out=$3 FILTER=$4 case=$5
	k=${case%%:*} follow=${case#*:}
	follow=${follow%%:*}
	log=$out/$k-$follow.log
	"$bin" --gtest_filter=$FILTER --explore="$case" >"$log" 2>&1
	status=$?
	if grep -q '^EXPLORE-PAST' "$log"; then
		result=past
	elif grep -q '^EXPLORE-NA' "$log"; then
		result=na
	elif [ $status -eq 0 ] && grep -q '^EXPLORE-RUNS' "$log"; then
		result=ok
	else
		result=violation
	fi
	runs=$(sed -n 's/^EXPLORE-\(RUNS\|NA\|PAST\) //p' "$log" | head -n 1)
	printf '%s\t%s\t%s\t%s\n' "$k" "$follow" "$result" "$runs" >>"$out/results"
	exit 0
fi

usage() {
	echo "usage: sh $0 BUILD [--system emmc|bootdevice] [--first x|r|g] [--stride N] [--from K] [--last L] [--follow a,b]" \
		"[--rotate] [--jobs J] [--out DIR] [--later]" >&2
	exit 2
}

[ $# -ge 1 ] || usage
build=$1
shift
stride=1 from=1 last=0 follow= jobs=$(nproc) out= rotate= later=
while [ $# -gt 0 ]; do
	case $1 in
	--system)
		case ${2:-} in
		emmc | bootdevice) SYSTEM=$2 ;;
		*) usage ;;
		esac
		shift 2 ;;
	--first)
		case ${2:-} in
		x | r | g) FIRST=$2 ;;
		*) usage ;;
		esac
		shift 2 ;;
	--stride) stride=${2:?}; shift 2 ;;
	--from) from=${2:?}; shift 2 ;;
	--last) last=${2:?}; shift 2 ;;
	--follow) follow=${2:?}; shift 2 ;;
	--rotate) rotate=yes; shift ;;
	--later) later=yes; shift ;;
	--jobs) jobs=${2:?}; shift 2 ;;
	--out) out=${2:?}; shift 2 ;;
	*) usage ;;
	esac
done
known=$ALL_FOLLOW
[ -n "$later" ] && known=$LATER_FOLLOW
[ -n "$follow" ] || follow=$known
for f in $(echo "$follow" | tr , ' '); do
	case ",$known," in *",$f,"*) ;; *) echo "unknown follow-up: $f" >&2; exit 2 ;; esac
done
[ -z "$later" ] || [ "$FIRST" = x ] || { echo "--later explores after a finished -x run only" >&2; exit 2; }
# A boot device takes no rd.bin: those follow-ups are not its cases.
[ "$SYSTEM" = bootdevice ] &&
	follow=$(echo ",$follow," | sed 's/,WithoutRdBin,/,/; s/,RemovedThenOtherWithoutRdBin,/,/; s/^,//; s/,$//')
case $SYSTEM in
emmc) FILTER=ExploreSweep.EmmcKilledAtCall ;;
bootdevice) FILTER=ExploreSweep.BootDeviceBootLoaderKilledAtCall ;;
esac
# The network installer's runs: -r and -g, in a sandbox without /initrd.
suffix=
if [ "$FIRST" != x ]; then
	FILTER=ExploreSweep.NetworkInstall${FILTER#ExploreSweep.}
	suffix=:$FIRST
fi
bin=$build/tests/full_run_test
[ -x "$bin" ] || { echo "no $bin: build the tree first" >&2; exit 2; }
keep=yes
if [ -z "$out" ]; then
	out=$(mktemp -d /tmp/explore-kills.XXXXXX) || exit 2
	keep=
fi
mkdir -p "$out" && : >"$out/results" || exit 2

start=$(date +%s)
count=count$suffix
[ -n "$later" ] && count=lcount
"$bin" --gtest_filter=$FILTER --explore=$count >"$out/count.log" 2>&1
calls=$(sed -n 's/^EXPLORE-CALLS \([0-9]*\).*/\1/p' "$out/count.log")
if [ -z "$calls" ] || grep -q 'SKIPPED \]' "$out/count.log"; then
	echo "cannot count the first run's calls (see $out/count.log)" >&2
	exit 2
fi
if [ -n "$later" ]; then
	echo "EXPLORE-CHILD-CALLS 0 (the newer run's own calls only)" >"$out/ccount.log"
else
	"$bin" --gtest_filter=$FILTER --explore=ccount$suffix >"$out/ccount.log" 2>&1
fi
childCalls=$(sed -n 's/^EXPLORE-CHILD-CALLS \([0-9]*\).*/\1/p' "$out/ccount.log")
if [ -z "$childCalls" ] || grep -q 'SKIPPED \]' "$out/ccount.log"; then
	echo "cannot count the helpers' calls (see $out/ccount.log)" >&2
	exit 2
fi
echo "${later:+after a finished run, a newer patch's }first run: $calls changing calls ($(sed -n 's/^EXPLORE-CALLS [0-9]* //p' "$out/count.log"))"
echo "its helpers: $childCalls changing calls ($(sed -n 's/^EXPLORE-CHILD-CALLS [0-9]* //p' "$out/ccount.log"))"

# Kill point 0: the first run finished; cK: at the helpers' K-th call, every
# Nth as the program's own (the last L are the program's: where the run ends).
turn=0
: >"$out/cases"
points_=$(seq 0 "$calls")
[ -n "$later" ] && points_=$(seq 1 "$calls" | sed 's/^/L/')
for point in $points_ $(seq 1 "$childCalls" | sed 's/^/c/'); do
	k=${point#[cL]}
	n=$calls
	case $point in c*) n=$((childCalls + last)) ;; esac
	if [ "$point" = 0 ] || { [ "$k" -ge "$from" ] && [ $(((k - from) % stride)) -eq 0 ]; } ||
		[ "$k" -gt $((n - last)) ]; then
		k=$point
		if [ -n "$rotate" ]; then
			set -- $(echo "$follow" | tr , ' ')
			shift $((turn % $#))
			echo "$k:$1$suffix" >>"$out/cases"
			turn=$((turn + 1))
		else
			for f in $(echo "$follow" | tr , ' '); do
				echo "$k:$f$suffix" >>"$out/cases"
			done
		fi
	fi
done
total=$(wc -l <"$out/cases")
tail_=
[ "$last" -gt 0 ] && tail_=" and the last $last"
points_="the finished run and kill points $from..$calls (and c$from..c$childCalls)"
[ -n "$later" ] && points_="after a finished run, the newer run's kill points $from..$calls"
echo "$total cases: $points_ every $stride$tail_, first run -$FIRST, follow-ups $follow," \
	"$jobs at a time; logs in $out"

# The progress line, until the workers are done (into a log, a line a minute).
(
	tick=0
	while :; do
		done_=$(wc -l <"$out/results")
		bad=$(grep -c '	violation	' "$out/results")
		line="$done_/$total cases, $bad violations, $(($(date +%s) - start))s"
		if [ -t 2 ]; then
			printf '\r%s ' "$line" >&2
		elif [ $((tick % 30)) -eq 0 ] || [ "$done_" -ge "$total" ]; then
			echo "$line" >&2
		fi
		[ "$done_" -ge "$total" ] && break
		tick=$((tick + 1))
		sleep 2
	done
) &
progress=$!
xargs -P "$jobs" -n 1 sh "$0" --case "$bin" "$out" "$FILTER" <"$out/cases"
wait $progress
[ -t 2 ] && echo >&2

end=$(date +%s)
points=$(awk -F'\t' '$3 != "past" && $1 != 0 {print $1}' "$out/results" | sort -u | wc -l)
ran=$(awk -F'\t' '$3 == "ok" || $3 == "violation"' "$out/results" | wc -l)
na=$(awk -F'\t' '$3 == "na"' "$out/results" | wc -l)
bad=$(awk -F'\t' '$3 == "violation"' "$out/results" | wc -l)
echo "kill points explored: $points of $calls + $childCalls (the helpers'), and the finished run"
echo "follow-ups run: $ran ($na not applicable: a reboot into a system the stopped run left half written)," \
	"each followed by the first run's command once more"
echo "violations: $bad"
sort -t '	' -k1,1n -k2,2 "$out/results" | awk -F'\t' '$3 == "violation" {print $1 "\t" $2 "\t" $4}' |
	while IFS='	' read -r k f runs; do
		# Each failure's own words, without the assertion's frame.
		what=$(LC_ALL=C awk '/: Failure$/ {on = 1; next}
			/^(EXPLORE-|\[|umount:|\/|What the runs logged:)/ {on = 0}
			on && !/^(Value of:|  Actual:|Expected: (true|false)$)/ {printf "%s ", $0}' "$out/$k-$f.log" |
			LC_ALL=C tr -c '[:print:]' '?' | cut -c 1-400)
		at=$(sed -n 's/^EXPLORE-AT //p' "$out/$k-$f.log")
		printf "  k=%s (%s), then %s: %s: %s\n" "$k" "$at" "$f" "$runs" "$what"
	done
echo "wall time: $((end - start)) s"
[ "$bad" -eq 0 ] || { echo "logs in $out"; exit 1; }
[ -n "$keep" ] || rm -rf "$out"
