#!/bin/sh
# Inside the sandbox: lays out an installed system at build 7400 and a patch
# for build 8100 in /volume1/upd@te, runs the patch's updater the way the
# appliance starts it and prints each progress record as it is written, then
# the message file, the upgrade log and the exit status.
# Usage: appliance-run.sh flash|boot BUILD_DIR
set -eu
kind=$1
build=$2
patch=/volume1/upd@te
journal=/run/fakemtd/journal

# KEY=VALUE... as the system's key files hold them (key="value").
keys() {
	for kv; do
		printf '%s="%s"\n' "${kv%%=*}" "${kv#*=}"
	done
}

# A 32-bit little-endian number.
le32() {
	printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}

# One 256-byte FIS directory entry: name, flash base, size, data length.
fis_entry() {
	printf '%s' "$1"
	head -c $((16 - ${#1})) /dev/zero
	le32 "$2"; le32 0; le32 "$3"; le32 0; le32 "$4"
	head -c 220 /dev/zero
}

# The flash of a system without a boot device, one line per partition:
# device, name, base, size, data length.
flash_parts() {
	cat <<'PARTS'
/dev/mtd0 RedBoot 0x0 0x40000 0x20000
/dev/mtd1 zImage 0x40000 0x100000 0x80000
/dev/mtd2 rd.gz 0x140000 0x100000 0x90000
/dev/mtd3 vendor 0x240000 0x10000 0x100
/dev/mtd4 RedBoot_Config 0x250000 0x10000 0x1000
/dev/mtd5 FIS_directory 0x260000 0x10000 0x10000
PARTS
}

# Each partition a file of erased flash with its old contents; the layout
# is written last, so that the stand-in passes these writes through.
install_flash() {
	fis=/tmp/fis.dir
	: > "$fis"
	flash_parts | while read -r dev name base size len; do
		name=$(echo "$name" | tr _ ' ')
		fis_entry "$name" $((base)) $((size)) $((len)) >> "$fis"
	done
	flash_parts | while read -r dev name base size len; do
		head -c $((size)) /dev/zero | tr '\0' '\377' > "$dev"
		if [ "$dev" = /dev/mtd5 ]; then
			dd if="$fis" of="$dev" conv=notrunc status=none
		else
			head -c $((len)) /dev/urandom | dd of="$dev" conv=notrunc status=none
		fi
	done
	layout=$(flash_parts | while read -r dev name base size len; do
		printf '{"device":"%s","name":"%s","offset":%d,"size":%d,"erasesize":65536},' \
			"$dev" "$(echo "$name" | tr _ ' ')" $((base)) $((size))
	done)
	echo "[${layout%,}]" > /run/fakemtd/layout.json
}

# The installed system.
mkdir -p /run/fakemtd "$patch/packages" /tmp/src/etc
keys majorversion=6 minorversion=2 buildphase=0 productversion=6.2 buildnumber=7400 > /etc.defaults/VERSION
keys unique=quor_x86_ts-x53 > /etc.defaults/quorinfo.conf
# The system disk's partitions, as the partition tool lists them.
echo "/dev/sda1 2048 4982783 4980736 83 Linux" > /tmp/sfdisk.1
echo "/dev/sda3 9000000 9999999 1000000 83 Linux" > /tmp/sfdisk.3
[ "$kind" = flash ] && install_flash

# The patch.
cp "$build/updater/updater" "$patch/updater"
keys majorversion=6 minorversion=3 buildphase=0 productversion=6.3 buildnumber=8100 unique=quor_x86_ts-x53 \
	extractsize=10240 packageextractsize=1024 indexdbextractsize=0 quorhdpackimgextractsize=0 > "$patch/VERSION"
head -c 300000 /dev/urandom > "$patch/zImage"
head -c 200000 /dev/urandom > "$patch/rd.bin"
if [ "$kind" = flash ]; then
	# The boot loader as installed: the run leaves it as it is.
	head -c $((0x20000)) /dev/mtd0 > "$patch/RedBoot.msys"
	images=hda1.tgz
else
	head -c 200 /dev/urandom > "$patch/RedBoot.msys"
	echo "new index" > "$patch/indexdb.txz"
	echo "new disk pack" > "$patch/quorhdpack_img.txz"
	images="quorhdpack_img.txz indexdb.txz hda1.tgz"
fi
echo package > "$patch/packages/base.qpkg"
seq 1 50000 > /tmp/src/etc/text
tar -cf /tmp/hda1.tar -C /tmp/src .
xz -c /tmp/hda1.tar > "$patch/hda1.tgz"
# The manifest: the cksum line, then the sample fields.
(
	cd "$patch"
	for f in $images; do
		echo "$(cksum -o 3 "$f") $("$build/tests/cksum-sample" "$f")"
	done
) > "$patch/checksum.quor"
echo "patch $patch:"
ls -l "$patch" | sed 's/^/  /'

# The run, started from / by its absolute path.
: > "$journal"
echo "progress records (/tmp/update.progress), as written:"
cd /
set +e
"$patch/updater" -x &
pid=$!
# The stand-in journals each record: op "progress", the record in field 9.
tail -n +1 -f --pid=$pid "$journal" | sed -u -nE 's/^progress(\t[^\t]*){7}\t(.+)$/  \2/p'
wait $pid
status=$?
set -e

echo "message file (/tmp/update.message):"
sed 's/^/  /' /tmp/update.message 2>/dev/null || echo "  (none)"
echo "upgrade log (/var/log/quorupdate.log):"
sed 's/^/  /' /var/log/quorupdate.log 2>/dev/null || echo "  (none)"
echo "upgrade volume /volume1:"
ls -l /volume1 | sed 's/^/  /'
if [ "$kind" = flash ]; then
	cmp -s -n 300000 "$patch/zImage" /dev/mtd1 && echo "flash: the new zImage is on /dev/mtd1"
	cmp -s -n 200000 "$patch/rd.bin" /dev/mtd2 && echo "flash: the new rd.bin is on /dev/mtd2"
fi
echo "exit status: $status"
exit $status
