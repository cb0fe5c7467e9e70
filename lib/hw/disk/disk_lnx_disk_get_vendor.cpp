#include <cstdio>
#include <cstring>
#include <regex.h>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "qlibc/proc.h"
#include "quorhw/disk.h"
#include "quorhw/disk_attr.h"

extern "C" const DiskVendorPattern gDiskVendorPatterns[] = {
	{"^ST.+", "Seagate"},
	{"^D...-.+", "IBM"},
	{"^IBM.+", "IBM"},
	{"^HITACHI.+", "Hitachi"},
	{"^IC.+", "Hitachi"},
	{"^HTS.+", "Hitachi"},
	{"^FUJITSU.+", "Fujitsu"},
	{"^MP.+", "Fujitsu"},
	{"^TOSHIBA.+", "Toshiba"},
	{"^MK.+", "Toshiba"},
	{"^MAXTOR.+", "Maxtor"},
	{"^Pioneer.+", "Pioneer"},
	{"^PHILIPS.+", "Philips"},
	{"^QUANTUM.+", "Quantum"},
	{"FIREBALL.+", "Quantum"},
	{"^WDC.+", "Western Digital"},
	{"WD.+", "Western Digital"},
	{nullptr, nullptr},
};

namespace {

// The disk name sysfs knows the disk by: the path's last component, refused
// when it could leave /sys/block or a "/dev/" name holds a directory.
const char *SysfsName(const char *szDiskPath)
{
	const char *slash = strrchr(szDiskPath, '/');
	const char *name = slash ? slash + 1 : szDiskPath;
	if (!quorhw::disk::IsSafeName(name))
		return nullptr;
	if (strncmp(szDiskPath, "/dev/", 5) == 0 && strchr(szDiskPath + 5, '/'))
		return nullptr;
	return name;
}

// The vendor of the first row whose pattern matches model, or NULL.
const char *VendorOfModel(const char *model)
{
	for (const DiskVendorPattern *row = gDiskVendorPatterns; row->pattern; ++row) {
		regex_t re;
		if (regcomp(&re, row->pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
			QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
			continue;
		}
		bool match = regexec(&re, model, 0, nullptr, 0) == 0;
		regfree(&re);
		if (match)
			return row->vendor;
	}
	return nullptr;
}

} // namespace

extern "C" int QUORDiskVendorRead(const char *szDiskPath, char *buf, int len)
{
	const char *name = szDiskPath ? SysfsName(szDiskPath) : nullptr;
	if (!name || !buf || len <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	char path[4096];
	snprintf(path, sizeof(path), SZF_DISK_SYSFS_VENDOR, name);
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_EXIST);
		return -1;
	}
	memset(buf, 0, static_cast<size_t>(len));
	if (!QLIBCProcFgets(buf, len, fp.get())) {
		QLIBC_ERR_RECORD(QLIBC_ERR_READ);
		return -1;
	}
	buf[strcspn(buf, "\n")] = '\0';
	// Disks behind the SCSI translation layer all say "ATA": their model names
	// the maker.
	if (strncmp(buf, "ATA", 3) != 0)
		return 0;
	char model[128] = {};
	if (QUORLnxDiskModelGet(szDiskPath, model, sizeof(model)) != 0)
		return 0;
	if (const char *vendor = VendorOfModel(model))
		snprintf(buf, static_cast<size_t>(len), "%s", vendor);
	return 0;
}
