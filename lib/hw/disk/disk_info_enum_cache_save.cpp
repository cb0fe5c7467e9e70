/*
 * Enumerates every port type live and saves the result as the cache file of fixed-size encoded
 * records. QUORDiskInfoEnumCacheSave builds one list in kOrder and passes the sleep info down so
 * sleeping disks are not woken. EnumCacheWrite then writes the list to a temporary file beside the
 * cache and renames that file into place, so a reader sees either the old file or the new one.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "disk_list_internal.h"
#include "enum_detail_internal.h"
#include "qlibc/proc.h"
#include "quorhw/disk_info.h"
#include "quorhw/disk_port.h"

namespace {

using quorhw::disk::DiskInfoListDeleter;
using ListOwner = std::unique_ptr<DiskInfoList, DiskInfoListDeleter>;

// The order in which the saved list is built.
constexpr DiskPortType kOrder[] = {
	DISK_PORT_TYPE_INTERNAL, DISK_PORT_TYPE_EUNIT, DISK_PORT_TYPE_CACHE,
	DISK_PORT_TYPE_SYSTEM,   DISK_PORT_TYPE_USB,   DISK_PORT_TYPE_ESATA,
};

// One record per node, in list order, up to a node without a record.
bool WriteRecords(FILE *fp, const DiskInfoList *head)
{
	// A node without a record ends the file, so later nodes are not saved.
	for (; head && head->info; head = head->next) {
		quorhw::disk::EnumDetailBytes record;
		quorhw::disk::EnumDetailEncode(*head->info, record);
		if (fwrite(record, sizeof(record), 1, fp) != 1)
			return false;
	}
	return true;
}

} // namespace

bool quorhw::disk::EnumCacheWrite(const DiskInfoList *head)
{
	// The temporary name sits beside the cache so the rename stays within one directory.
	char tmp[] = SZF_ENUM_DETAIL_LIST ".XXXXXX";
	qlibc::UniqueFd fd(mkstemp(tmp));
	if (!fd) {
		QLOG(LOG_ERR, "fail to save enumlist, device is busy....\n");
		return false;
	}
	// mkstemp creates the file with mode 0600; readers other than the owner need 0644.
	if (fchmod(fd.get(), 0644) != 0) {
		QLOG(LOG_ERR, "Failed to chmod %s. errno=%m", tmp);
		unlink(tmp);
		return false;
	}
	FILE *fp = fdopen(fd.get(), "wb");
	if (!fp) {
		QLOG(LOG_ERR, "Failed to open %s. errno=%m", tmp);
		unlink(tmp);
		return false;
	}
	// From here fclose closes the descriptor, so the owner must not close it too.
	fd.release();
	bool ok = WriteRecords(fp, head);
	if (!ok)
		QLOG(LOG_ERR, "Failed to write %s. errno=%m", tmp);
	// The buffered tail is written here: its failure counts like any other.
	if (fclose(fp) != 0 && ok) {
		QLOG(LOG_ERR, "Failed to close %s. errno=%m", tmp);
		ok = false;
	}
	if (!ok) {
		unlink(tmp);
		return false;
	}
	// A failed rename leaves the old cache in place, and the call still reports success.
	if (rename(tmp, SZF_ENUM_DETAIL_LIST) != 0) {
		QLOG(LOG_WARNING, "Failed to rename %s into %s.", tmp, SZF_ENUM_DETAIL_LIST);
		unlink(tmp);
	}
	return true;
}

extern "C" int QUORDiskInfoEnumCacheSave(const DiskEnumSleepInfo *sleep)
{
	DiskInfoList *head = nullptr;
	int total = 0;
	for (DiskPortType type : kOrder) {
		int n = QUORDiskInfoEnumByPortType(&head, type, sleep);
		// Any failing port type frees the partial list, and nothing is written, so the old cache
		// stays.
		if (n < 0) {
			QUORDiskInfoListFree(head);
			return -1;
		}
		total += n;
	}
	// The list is freed on return whatever the write's outcome.
	ListOwner owner(head);
	return quorhw::disk::EnumCacheWrite(head) ? 0 : total;
}
