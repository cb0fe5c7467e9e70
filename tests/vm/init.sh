#!/bin/sh
# The test VM's init: the kernel's drivers, then the guest side of the lane,
# then its results onto the results disk as one tar stream, then power off.
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sys /sys
/bin/busybox mount -t devtmpfs dev /dev
# ext4 (which mounts ext2) asks for crc32c by an alias this initramfs has no table for.
for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk mtd crc32c_generic ext4 vfat \
	nls_cp437 nls_ascii nls_utf8; do
	/bin/busybox modprobe "$m" || echo "vm-init: no module $m"
done
results=
for d in /sys/block/vd*; do
	[ "$(cat "$d/serial" 2>/dev/null)" = results ] && results=/dev/${d##*/}
done
mkdir -p /results
# The lane's own words on the command line (vmcase=, vmcut=, vmrecover=) go to the guest.
/vm/bin/vm_guest $(tr ' ' '\n' </proc/cmdline | grep '^vm') >/results/guest.out 2>&1
echo "vm-init: guest exit $?" >>/results/guest.out
dmesg >/results/dmesg
[ -n "$results" ] && /bin/busybox tar -cf "$results" -C /results .
/bin/busybox sync
/bin/busybox poweroff -f
