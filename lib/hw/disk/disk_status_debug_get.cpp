#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "disk_status_debug_internal.h"
#include "qlibc/error.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "quorhw/disk_attr.h"
#include "quorhw/smart_read.h"

namespace {

// Pool of the string table the disk's section is read into.
constexpr int kSectionPool = 1024;

// /tmp is writable by everyone: only a trusted file may override what a disk
// reports. Its descriptor, or -1.
int OpenTrustedDebugFile()
{
	return quorhw::disk::OpenRootOwnedFile(SZF_DISK_STATUS_DEBUG);
}

} // namespace

int quorhw::disk::StatusDebugSectionGet(const char *serial, const char *key, char *value)
{
	qlibc::UniqueSzHash section(QLIBCSzHashAlloc(kSectionPool));
	if (!section) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	qlibc::UniqueFd fd(OpenTrustedDebugFile());
	if (!fd)
		return 0;
	// Read through the descriptor that was checked, not the name again.
	char path[64];
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd.get());
	SzHash *table = section.release();
	int count = QLIBCFileGetSection(path, serial, &table);
	section.reset(table);
	if (count < 0)
		return -1;
	const char *found = count > 0 ? QLIBCSzHashGetValue(section.get(), key) : nullptr;
	if (!found)
		return 0;
	snprintf(value, QUOR_DISK_STATUS_DEBUG_VALUE_LEN, "%s", found);
	return 1;
}

extern "C" int QUORDiskStatusDebugGet(const char *szDiskPath, const char *szKey, char *szValue)
{
	if (!szDiskPath || !szKey || !szValue) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (QLIBCConfSupportDiskStatusDebug() != 1)
		return 0;
	char firm[32] = {};
	char serial[32] = {};
	if (SmartFirmAndSerialRead(szDiskPath, firm, sizeof(firm), serial, sizeof(serial)) != 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	}
	return quorhw::disk::StatusDebugSectionGet(serial, szKey, szValue);
}
