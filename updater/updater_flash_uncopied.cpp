// Flash partitions written by a run that keeps no copy of them (a group run):
// once one is erased, nothing can put its old bytes back, and only a run that
// writes it again leaves it whole. The change's record lists each before it is
// touched; every later run of the change must bring an image of each.
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <syslog.h>
#include <vector>

#include "qlibc/log.h"
#include "updater.h"
#include "updater_chain_internal.h"
#include "updater_flash_internal.h"
#include "updater_patch_files.h"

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

int UPDTCheckUncopiedWrites(void)
{
	std::vector<std::string> devices;
	const int listed = UPDTChangeHalfWritten(&devices);
	if (listed < 0) {
		QLOG(LOG_ERR, "the record of the change in progress cannot be read: nothing is changed");
		return -1;
	}
	if (listed == 0)
		return 0;
	const int n = gPatchInfoCount < UPDT_PATCH_INFO_MAX ? gPatchInfoCount : UPDT_PATCH_INFO_MAX;
	for (const std::string &device : devices) {
		const char *part = nullptr;
		bool held = false;
		for (int k = 0; k < n && !part; ++k) {
			const PATCHINFO &e = gPatchInfo[k];
			const char *dev = e.part ? SzUPDTGetDeviceByName(e.part) : nullptr;
			if (!dev || device != dev)
				continue;
			part = e.part;
			off_t size = 0;
			held = e.file && UPDTPatchFileSize(e.file, &size) == 0;
		}
		if (held)
			continue;
		QLOG(LOG_ERR,
		     "%s%s%s%s was left half written by a run of %s that kept no copy of it: run it again with a "
		     "patch that holds its image, nothing is changed",
		     part ? "[" : "", part ? part : "", part ? "] " : "", device.c_str(), gszUpdaterDir);
		return -1;
	}
	return 0;
}
