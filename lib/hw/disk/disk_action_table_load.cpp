/*
 * Loads the disk action table from a directory: the default rules file first, then the model's
 * custom file into the same table. Any parse failure records the error code and frees the table.
 */
#include <cstdio>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorhw/disk_action.h"

namespace {

// Frees whatever was parsed so far, so a failed load never hands back a half-filled table.
int Fail(DiskActionTable *table)
{
	QLIBC_ERR_RECORD(QLIBC_ERR_DISK_ACTION);
	QUORDiskParseEnumFree(table);
	return -1;
}

} // namespace

extern "C" int QUORDiskActionTableLoad(const char *szDir, DiskActionTable *pTable)
{
	if (!szDir || !pTable) {
		QLOG(LOG_ERR, "Invalid argument");
		QLIBC_ERR_RECORD(QLIBC_ERR_DISK_ACTION);
		return -1;
	}
	char path[4096];
	int n = snprintf(path, sizeof(path), "%s%s", szDir, SZ_DISK_ACTION_DEFAULT_FILE);
	// A cut path is refused rather than parsed as some other file.
	if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
		QLOG(LOG_ERR, "Error: unable to parse file [%s]", path);
		return Fail(pTable);
	}
	if (QUORDiskParseEnum(path, pTable, SZ_DISK_ACTION_XPATH_DEFAULT, 0) != 0)
		return Fail(pTable);

	// The model's own rules are optional: without a name there is no file.
	char name[4096] = "";
	if (QUORDiskDbModelReplaceName(SZ_DISK_ACTION_CUSTOM_FORMAT, name, sizeof(name)) != 0) {
		QLOG(LOG_ERR, "Failed to get custom db path: %s", name);
		// A failed name lookup is treated like having no custom file: the default rules stay and 0
		// is returned.
		name[0] = '\0';
	}
	if (!name[0])
		return 0;
	// The directory is data, never a format.
	n = snprintf(path, sizeof(path), "%s%s", szDir, name);
	// A custom path too long to fit is skipped the same way, keeping the default rules.
	if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
		QLOG(LOG_ERR, "Failed to get custom db path: %s", name);
		return 0;
	}
	if (QUORDiskParseEnum(path, pTable, SZ_DISK_ACTION_XPATH_CUSTOM, 1) != 0)
		return Fail(pTable);
	return 0;
}
