#!/bin/sh
# Builds the test VM's initramfs: busybox, the kernel modules the lane loads
# (with what they depend on), the given programs with the shared libraries
# they load, and the init script.
#   mkinitramfs.sh OUT.cpio KERNEL_RELEASE INIT [FILE=PATH_IN_VM ...] [TREE/=]
# A FILE=PATH pair copies one file (and, for a program, what it loads); a
# directory named with a trailing slash and nothing after "=" is copied whole
# into the root.
set -eu
out=$1 kver=$2 init=$3
shift 3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

mkdir -p "$root/bin" "$root/sbin" "$root/proc" "$root/sys" "$root/dev" "$root/tmp" "$root/run" "$root/etc" \
	"$root/usr/bin" "$root/usr/sbin" "$root/lib64" "$root/var/log"
cp /bin/busybox "$root/bin/busybox"
# Every applet where a program may look for it (/bin/grep, /usr/bin/xz, ...).
# Relative links: an absolute one would lead a later copy onto the host's own.
for applet in $(/bin/busybox --list); do
	[ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
	for dir in sbin usr/bin usr/sbin; do
		up=..
		[ "$dir" = sbin ] || up=../..
		[ -e "$root/$dir/$applet" ] || ln -s "$up/bin/busybox" "$root/$dir/$applet"
	done
done
cp "$init" "$root/init"
chmod 755 "$root/init"

# Modules and their dependencies, as modules.dep lists them.
moddir=/lib/modules/$kver
want="virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk mtd block2mtd ext4 vfat nls_cp437 nls_ascii nls_utf8 crc32c_generic"
mkdir -p "$root$moddir"
: >"$root$moddir/modules.dep"
for m in $want; do
	line=$(grep -E "(^|/)$m\.ko(\.xz)?:" "$moddir/modules.dep") || { echo "no module $m" >&2; exit 1; }
	for f in $(echo "$line" | tr -d ':'); do
		mkdir -p "$root$moddir/$(dirname "$f")"
		cp -n "$moddir/$f" "$root$moddir/$f"
		grep -q "^$f:" "$root$moddir/modules.dep" || grep "^$f:" "$moddir/modules.dep" >>"$root$moddir/modules.dep"
	done
done

# Programs and what they load.
for pair in "$@"; do
	src=${pair%%=*} dst=${pair#*=}
	if [ -z "$dst" ]; then
		cp -a "$src/." "$root/"
		continue
	fi
	mkdir -p "$root$(dirname "$dst")"
	rm -f "$root$dst"
	cp -L "$src" "$root$dst"
	if head -c4 "$src" | grep -q ELF; then
		# Every boot unpacks the initramfs under emulation: no debug sections.
		strip --strip-debug "$root$dst"
		ldd "$src" 2>/dev/null | awk '/=>/ { print $3 } /^\t\/lib/ { print $1 }' | while read -r lib; do
			[ -n "$lib" ] && [ -f "$lib" ] || continue
			mkdir -p "$root$(dirname "$lib")"
			cp -Ln "$lib" "$root$lib"
		done
	fi
done

# Not compressed: the kernel inflates under emulation several times slower
# than it copies, and the cut sweep boots many times.
(cd "$root" && find . | cpio -o -H newc --quiet) >"$out"
