// Flash partitions written by a run that keeps no copy of them (a group run):
// once one is erased, nothing can put its old bytes back, and only a run that
// writes it again leaves it whole. The change's record lists each before it is
// touched; every later run of the change must bring an image of each. The
// boot images such a run copies to the boot partition are listed the same way.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <syslog.h>
#include <vector>

#include "qlibc/cksum.h"
#include "qlibc/log.h"
#include "raii.h"
#include "updater.h"
#include "updater_boot_internal.h"
#include "updater_chain_internal.h"
#include "updater_flash_internal.h"
#include "updater_patch_files.h"

namespace {

// Whether the patch holds name: in its directory, or on the volume where an
// earlier run of the change moved it.
bool PatchHolds(const char *name)
{
	off_t size = 0;
	if (UPDTPatchFileSize(name, &size) == 0)
		return true;
	qlibc::UniqueFd moved(UPDTOpenMovedPatchFile(name));
	return static_cast<bool>(moved);
}

// Whether this run copies the boot image name (or writes the manifest) on
// device again, as its boot-image install does.
bool RewritesBootImage(std::string_view device, std::string_view name, int bootDevice, int smallUpdate)
{
	if ((!bootDevice && !gSupportEmmcBoot) || device != UPDTBootImagesDevice(bootDevice))
		return false;
	if (name == QLIBC_CKSUM_MANIFEST)
		return !smallUpdate && PatchHolds(QLIBC_CKSUM_MANIFEST);
	const PATCHINFO *table = bootDevice ? gPatchInfo : gEmmcPatchInfo;
	const int count = bootDevice ? gPatchInfoCount : gEmmcPatchCount;
	for (int k = 0; k < count; ++k)
		if (table[k].file && name == table[k].file)
			return PatchHolds(table[k].file);
	return false;
}

// Whether this run writes the flash partition of device again: the patch
// holds its image. Its name, when one of the run's partitions, in *part.
bool RewritesPartition(const std::string &device, const char **part)
{
	const int n = gPatchInfoCount < UPDT_PATCH_INFO_MAX ? gPatchInfoCount : UPDT_PATCH_INFO_MAX;
	for (int k = 0; k < n; ++k) {
		const PATCHINFO &e = gPatchInfo[k];
		const char *dev = e.part ? SzUPDTGetDeviceByName(e.part) : nullptr;
		if (!dev || device != dev)
			continue;
		*part = e.part;
		off_t size = 0;
		return e.file && UPDTPatchFileSize(e.file, &size) == 0;
	}
	return false;
}

} // namespace

int UPDTNoteUncopiedWrite(const char *device, bool whole)
{
	// Written whole: a line that cannot be added leaves it listed as half
	// written, which only asks more of later runs.
	if (whole) {
		if (!UPDTChangeNote(UPDT_STATE_FLASH_WHOLE, device))
			QLOG(LOG_ERR, "fail to note [%s] written whole in the record of the change in progress [%m]",
			     device);
		return 0;
	}
	std::string token;
	if (!UPDTChainTake(&token) || !UPDTChangeNote(UPDT_STATE_FLASH_WRITE, device)) {
		QLOG(LOG_ERR, "fail to note [%s] in the record of the change in progress: it is not written [%m]",
		     device);
		return -1;
	}
	return 0;
}

int UPDTTakeOverChange(int bootDevice, bool skipsFlash)
{
	std::vector<std::string> devices;
	std::string was;
	if (!UPDTChangeTakeOverPending(&devices, &was))
		return 0;
	for (const std::string &device : devices) {
		const char *part = nullptr;
		if (!skipsFlash && !bootDevice && RewritesPartition(device, &part))
			continue;
		QLOG(LOG_ERR,
		     "%s%s%s%s may have been left half written by a run of %s, and its copy of the old flash went with "
		     "that directory: run a patch that holds its image%s, nothing is changed",
		     part ? "[" : "", part ? part : "", part ? "] " : "", device.c_str(), was.c_str(),
		     skipsFlash ? " and no noflashupdate file" : "");
		return -1;
	}
	return UPDTChangeTakeOver() ? 0 : -1;
}

int UPDTCheckUncopiedWrites(int bootDevice, int smallUpdate, bool skipsFlash)
{
	std::vector<std::string> devices;
	const int listed = UPDTChangeHalfWritten(&devices);
	if (listed < 0) {
		QLOG(LOG_ERR, "the record of the change in progress cannot be read: nothing is changed");
		return -1;
	}
	if (listed == 0)
		return 0;
	const char *again = skipsFlash ? " and no noflashupdate file" : "";
	try {
		// The boot images left half written, named together for their partition.
		std::string bootPartition, images;
		for (const std::string &where : devices) {
			const size_t blank = where.find(' ');
			if (blank == std::string::npos) {
				const char *part = nullptr;
				if (!skipsFlash && !bootDevice && RewritesPartition(where, &part))
					continue;
				QLOG(LOG_ERR,
				     "%s%s%s%s was left half written by a run of %s that kept no copy of it: run it again with "
				     "a patch that holds its image%s, nothing is changed",
				     part ? "[" : "", part ? part : "", part ? "] " : "", where.c_str(), gszUpdaterDir, again);
				return -1;
			}
			const std::string_view device = std::string_view(where).substr(0, blank);
			const std::string_view name = std::string_view(where).substr(blank + 1);
			if (!skipsFlash && RewritesBootImage(device, name, bootDevice, smallUpdate))
				continue;
			if (bootPartition.empty())
				bootPartition = device;
			else if (device != bootPartition)
				continue;
			images.append(images.empty() ? "" : ", ").append(name);
		}
		if (bootPartition.empty())
			return 0;
		QLOG(LOG_ERR,
		     "the boot partition %s was left half written by a run of %s that kept no copy of it: run it again "
		     "with a patch that holds [%s]%s, nothing is changed",
		     bootPartition.c_str(), gszUpdaterDir, images.c_str(), again);
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "out of memory reading the record of the change in progress: nothing is changed");
	}
	return -1;
}
