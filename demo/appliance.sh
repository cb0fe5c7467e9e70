#!/bin/sh
# A simulated appliance: full upgrades of a small synthetic patch, each in a
# fresh sandbox, on a system that boots from flash and on one that boots from
# a boot device. The devices are stand-ins: the flash partitions come from the
# preloaded libfakemtd.so, the boot partition is an ext2 image on a loop
# device, the system disk is a fixture listing and /volume1 a tmpfs.
# Usage: demo/appliance.sh [BUILD_DIR]   (BUILD_DIR configured with tests on)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
for f in updater/updater tests/sandbox-run tests/tools/cksum tests/fakes/libfakemtd.so tests/cksum-sample; do
	[ -e "$build/$f" ] || { echo "appliance.sh: $build/$f missing (cmake --build $build --target demo)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Stand-in tools: the partition tool prints /tmp/sfdisk.<n> for "-N<n>"; the
# system disk cannot be mounted; the system dump does nothing.
cat > "$work/sfdisk" <<'TOOL'
#!/bin/sh
f=/tmp/sfdisk.${3#-N}
[ -f "$f" ] && cat "$f"
exit 0
TOOL
printf '#!/bin/sh\nexit 32\n' > "$work/mount"
printf '#!/bin/sh\nexit 0\n' > "$work/dump"
chmod 755 "$work/sfdisk" "$work/mount" "$work/dump"
echo "console=ttyS0,115200 skip_uboot_upd root=/dev/md0 rw" > "$work/cmdline"

run() { # KIND [sandbox-run options...]
	kind=$1
	shift
	echo "=== full upgrade on a $kind system ==="
	set +e
	"$build/tests/sandbox-run" \
		--env FAKEMTD_LAYOUT=/run/fakemtd/layout.json \
		--env FAKEMTD_FAULTS=/run/fakemtd/faults \
		--env FAKEMTD_JOURNAL=/run/fakemtd/journal \
		--env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
		--size /volume1 $((64 << 20)) --size /usr/quor/etc $((16 << 20)) \
		--ro-bind "$build/tests/tools/cksum" /usr/bin/cksum \
		--ro-bind "$work/sfdisk" /sbin/sfdisk \
		--ro-bind "$work/mount" /bin/mount \
		--ro-bind "$top/demo/appliance-run.sh" /usr/libexec/quordemo/appliance-run.sh \
		"$@" -- /bin/sh /usr/libexec/quordemo/appliance-run.sh "$kind" "$build"
	status=$?
	set -e
	echo
}

run flash --env LD_PRELOAD="$build/tests/fakes/libfakemtd.so"
flash=$status

boot=skipped
if [ ! -e /dev/loop-control ]; then
	echo "=== boot-device system skipped: no loop devices here (/dev/loop-control) ==="
else
	# The boot partition with the images installed before.
	mkdir -p "$work/old"
	echo "old hda1" > "$work/old/hda1.tgz"
	echo "old index" > "$work/old/indexdb.txz"
	echo "old disk pack" > "$work/old/quorhdpack_img.txz"
	echo "old" > "$work/old/checksum.quor"
	mke2fs -q -F -t ext2 -d "$work/old" "$work/quorboot2.img" 8M >/dev/null
	# A clock fifty times faster through the waits between lock and unlock.
	preload="$build/tests/fakes/libfakemtd.so"
	faketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
	[ -e "$faketime" ] && preload="$preload $faketime"
	run boot-device --env LD_PRELOAD="$preload" --env FAKETIME="+0 x50" \
		--kernel quor_dyn_module=1 --kernel quor_install_flag= \
		--ro-bind "$work/dump" /usr/quor/sbin/quor_system_dump \
		--ro-bind "$work/cmdline" /proc/cmdline \
		--dev-bind "$work/quorboot2.img" /dev/quorboot2
	boot=$status
	echo "boot partition afterwards:"
	debugfs -R "ls -l /" "$work/quorboot2.img" 2>/dev/null | sed 's/^/  /'
fi
echo "flash system: exit status $flash; boot-device system: $boot"
[ "$flash" = 0 ] && { [ "$boot" = 0 ] || [ "$boot" = skipped ]; }
