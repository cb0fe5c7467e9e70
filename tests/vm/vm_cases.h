// The runs of the VM lane, shared by the host side (disks, patches, checks)
// and the guest side (what to run). Every case has its own six flash disks
// in one PCI slot, so the host can look at each case's flash after power-off.
#ifndef TESTS_VM_VM_CASES_H
#define TESTS_VM_VM_CASES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vmlane {

enum class Kind {
	Flash,	    // a flash system: zImage and rd.gz rewritten
	BootExt2,   // a system with a boot device, ext2 on /dev/quorboot2
	BootVfat,   // the same with vfat
	KillSweep,  // a flash run killed after each device write in turn, then run again
	Conformance // the stand-in against the kernel's driver, call by call
};

struct Case {
	const char *name;
	Kind kind;
	uint32_t zImageSize; // bytes of the patch's zImage (0: none)
	uint32_t rdSize;     // bytes of the patch's rd.bin (0: none)
	const char *faults;  // the stand-in's fault rules
	int errorDisk;	     // flash partition whose disk fails reads (qemu blkdebug), -1: none
	uint32_t errorSector;
	uint32_t loaderSize = 0; // bytes of a new RedBoot.msys, written by the boot-loader rewrite (0: the
				 // installed one, and the kernel's skip flag set)
};

// Odd sizes: nothing in the images is a multiple of a page, a sector or a word.
inline const Case kCases[] = {
	{"FlashInstalls", Kind::Flash, 300001, 200003, "", -1, 0},
	// rd.gz's disk fails every read of its first sector: the backup cannot be made.
	{"ReadErrorUnderBlock2mtd", Kind::Flash, 300001, 200003, "", 2, 0},
	// zImage takes four blocks of rd.gz: the appliance's driver moves the
	// partitions, block2mtd keeps its sizes, so the write meets the device end.
	{"ImageLargerThanPartition", Kind::Flash, 0x100000 + 0x30001, 200003, "", -1, 0},
	// zImage alone as large as the whole flash: with the other images it cannot fit.
	{"ImageLargerThanFlash", Kind::Flash, 0x270000, 200003, "", -1, 0},
	// block2mtd has no lock: MEMUNLOCK answers EOPNOTSUPP.
	{"UnlockRefusedByDriver", Kind::Flash, 300001, 200003, "unlock * * kernel", -1, 0},
	{"BootDeviceExt2", Kind::BootExt2, 0, 0, "", -1, 0},
	{"BootDeviceVfat", Kind::BootVfat, 0, 0, "", -1, 0},
	// The boot loader rewritten on the kernel's driver (no skip flag).
	{"BootLoaderRewrite", Kind::BootExt2, 0, 0, "", -1, 0, 100003},
	// Every attempt fails on a write after its first block: the old loader is put back.
	{"BootLoaderPutBack", Kind::BootExt2, 0, 0, "write /dev/mtd0 2 EIO; write /dev/mtd0 4 EIO; write /dev/mtd0 6 EIO",
	 -1, 0, 100003},
	// Small images keep the number of points (runs, and boots for the power
	// cuts) down; two write blocks each still leave a point inside each image.
	{"KillSweep", Kind::KillSweep, 30001, 20003, "", -1, 0},
	{"Conformance", Kind::Conformance, 0, 0, "", -1, 0},
};
constexpr size_t kCaseCount = sizeof(kCases) / sizeof(kCases[0]);

// Disk serial numbers: "<case index>m<partition>", the boot disk "<case index>b".
inline std::string FlashSerial(size_t caseIndex, size_t partition)
{
	return std::to_string(caseIndex) + "m" + std::to_string(partition);
}
inline std::string BootSerial(size_t caseIndex)
{
	return std::to_string(caseIndex) + "b";
}
constexpr const char *kResultsSerial = "results";

// Power cuts. The host stops qemu at one point of a run per boot; each cut
// leaves a set of disks ("f<point>" for the flash run, "l<point>" for the
// boot-loader rewrite), and one more boot runs the patch again on every set.
constexpr const char *kCutFlashCase = "KillSweep";
constexpr const char *kCutLoaderCase = "BootLoaderRewrite";
constexpr uint64_t kVolumeBytes = 16ull << 20;
// Disk serials of a set: "<set>m<partition>", "<set>v" (the volume with the
// patch directory, ext4), "<set>b" (the boot partition).
inline std::string SetFlashSerial(const std::string &set, size_t partition)
{
	return set + "m" + std::to_string(partition);
}
inline std::string SetVolumeSerial(const std::string &set)
{
	return set + "v";
}
inline std::string SetBootSerial(const std::string &set)
{
	return set + "b";
}
// Console lines between the guest and the host: the guest stopped the run at
// the point (the host then cuts the power), or the run ended before it.
constexpr const char *kCutNow = "vm-cut-now";
constexpr const char *kCutPastEnd = "vm-cut-past-end";
// The faults that force a roll-back on a run again: the flash run fails its
// first directory rewrite (after zImage is written), the rewrite every attempt.
constexpr const char *kFlashRollBackFault = "fismodify * 1 EIO";
constexpr uint64_t kResultsBytes = 64ull << 20;
constexpr uint64_t kBootDiskBytes = 8ull << 20;

// Where the host puts things in the guest.
constexpr const char *kGuestRoot = "/vm";	 // programs and per-case inputs
constexpr const char *kGuestCases = "/vm/cases"; // /vm/cases/<name>/{patch/,old/,...}
constexpr const char *kGuestResults = "/results";

} // namespace vmlane

#endif
