// The image sets of a patch, the partition-to-device pairs, the working tables
// of the flash phase and the partition lookups over them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "qlibc/log.h"
#include "updater.h"
#include "updater_flash_internal.h"

// Messages of these lookups name the operation, not the file.
#define UPDT_LOG_OP(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

extern "C" {

// The three archives of a boot-device patch; UPDTSetupImageTables copies them into gPatchInfo, or
// into gEmmcPatchInfo when eMMC boot is supported.
const PATCHINFO gBootImageSet[3] = {
	{"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0, 0, 0},
	{"indexdb.txz", "indexdb.txz", 0, 0, 0, 0, 0, 0, 0},
	{"quorhdpack_img.txz", "quorhdpack_img.txz", 0, 0, 0, 0, 0, 0, 0},
};

// The six partitions written on the other path, each naming its partition and then its image file,
// such as "rd.gz" written from "rd.bin".
const PATCHINFO gFlashImageSet[6] = {
	{"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
	{"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
	{"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
	{"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
	{"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
	{"FIS directory", "FIS directory", 0, 0, 0, 0, 0, 0, 1},
};

const PATCHINFO gBootLoaderEntry = {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1};

// The all-null pair ends the map: SzUPDTGetDeviceByName stops at the first pair with neither a
// name nor a device.
const DeviceNamePair gBootDevicePairs[3] = {
	{"RedBoot", "/dev/mtd0"},
	{"RedBoot Config", "/dev/mtd1"},
	{nullptr, nullptr},
};

const DeviceNamePair gFlashPairs[7] = {
	{"RedBoot", "/dev/mtd0"},
	{"zImage", "/dev/mtd1"},
	{"rd.gz", "/dev/mtd2"},
	{"vendor", "/dev/mtd3"},
	{"RedBoot Config", "/dev/mtd4"},
	{"FIS directory", "/dev/mtd5"},
	{nullptr, nullptr},
};

// Working tables filled by UPDTSetupImageTables and read by the flash phase; each count says how
// many leading entries are in use.
PATCHINFO gPatchInfo[UPDT_PATCH_INFO_MAX] = {};
int gPatchInfoCount = 0;
PATCHINFO gEmmcPatchInfo[UPDT_EMMC_PATCH_INFO_MAX] = {};
int gEmmcPatchCount = 0;
DeviceNamePair gMtdDeviceMap[UPDT_MTD_DEVICE_MAP_MAX] = {};
char gszDevMtdPartition[32] = "";
uint32_t gEraseBlockSize = 0;
uint64_t gllFlashBytesDone = 0;
uint64_t gllFlashBytesTotal = 0;
uint64_t gllFlashBytesBase = 0;

} // extern "C"

namespace {

// Zeroing all N entries first leaves every entry past count empty; count must not exceed N, since
// the copy is not bounded by N.
template <size_t N> void LoadImageSet(PATCHINFO (&dst)[N], const PATCHINFO *src, size_t count)
{
	memset(dst, 0, sizeof(dst));
	memcpy(dst, src, count * sizeof(PATCHINFO));
}

// The count passed includes the terminating pair; the zeroed map behind it ends the lookup anyway.
void LoadPairs(const DeviceNamePair *src, size_t count)
{
	memset(gMtdDeviceMap, 0, sizeof(gMtdDeviceMap));
	memcpy(gMtdDeviceMap, src, count * sizeof(DeviceNamePair));
}

} // namespace

// A nonzero bootDevice loads the boot set and its two-device map, then returns before
// gEmmcPatchInfo and gszDevMtdPartition are touched.
extern "C" void UPDTSetupImageTables(int bootDevice)
{
	if (bootDevice) {
		LoadImageSet(gPatchInfo, gBootImageSet, 3);
		gPatchInfoCount = 3;
		QLOG(LOG_ERR, "The QuorBoot partitions exist.");
		LoadPairs(gBootDevicePairs, 3);
		return;
	}
	if (gSupportEmmcBoot) {
		LoadImageSet(gEmmcPatchInfo, gBootImageSet, 3);
		gEmmcPatchCount = 3;
		QLOG(LOG_ERR, "The Emmc exist.");
	}
	// The same device that gFlashPairs gives to "FIS directory".
	snprintf(gszDevMtdPartition, sizeof(gszDevMtdPartition), "%s", "/dev/mtd5");
	LoadImageSet(gPatchInfo, gFlashImageSet, 6);
	gPatchInfoCount = 6;
	LoadPairs(gFlashPairs, 7);
	QLOG(LOG_ERR, "This is junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
}

extern "C" const char *SzUPDTGetDeviceByName(const char *name)
{
	if (!name) {
		UPDT_LOG_OP("parameter error");
		return nullptr;
	}
	// A map without a terminator is still searched only up to its capacity.
	for (int i = 0; i < UPDT_MTD_DEVICE_MAP_MAX; ++i) {
		const DeviceNamePair &pair = gMtdDeviceMap[i];
		if (!pair.name && !pair.device)
			break;
		// A half-filled pair names nothing to look at.
		if (pair.name && UPDTSameName(pair.name, name))
			return pair.device;
	}
	UPDT_LOG_OP("unknown partition name [%s]", name);
	return nullptr;
}

// The index in entries of the first entry whose name matches, or -1; a count of zero or less
// always gives -1.
extern "C" int GetIdxByName(const char *name, const FisDirectoryEntry *entries, int count)
{
	if (!name || !entries) {
		UPDT_LOG_OP("parameter error");
		return -1;
	}
	for (int i = 0; i < count; ++i) {
		// The name on flash need not end within its 16 bytes.
		char entryName[sizeof(entries[i].name) + 1];
		memcpy(entryName, entries[i].name, sizeof(entries[i].name));
		entryName[sizeof(entries[i].name)] = '\0';
		if (UPDTSameName(entryName, name))
			return i;
	}
	UPDT_LOG_OP("unknown partition name [%s]", name);
	return -1;
}

extern "C" int UPDTIsFixedPartition(const char *name)
{
	if (!name)
		return 0;
	static const char *const kFixed[] = {"vendor", "RedBoot Config", "FIS directory"};
	for (const char *fixed : kFixed)
		if (UPDTSameName(fixed, name))
			return 1;
	return 0;
}

// Folds only ASCII A–Z, so "redboot config" matches "RedBoot Config". Both arguments must be
// non-null, and bytes above 127 must be equal as they are. The loop ends when both strings end at
// the same place or at the first byte that differs.
bool UPDTSameName(const char *a, const char *b)
{
	for (;; ++a, ++b) {
		unsigned char ca = static_cast<unsigned char>(*a);
		unsigned char cb = static_cast<unsigned char>(*b);
		if (ca >= 'A' && ca <= 'Z')
			ca = static_cast<unsigned char>(ca - 'A' + 'a');
		if (cb >= 'A' && cb <= 'Z')
			cb = static_cast<unsigned char>(cb - 'A' + 'a');
		if (ca != cb)
			return false;
		if (ca == '\0')
			return true;
	}
}
