#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "disk_list_internal.h"
#include "enum_detail_internal.h"
#include "qlibc/proc.h"
#include "quorhw/disk.h"
#include "quorhw/disk_info.h"

namespace {

using quorhw::disk::DiskInfoListDeleter;
using ListOwner = std::unique_ptr<DiskInfoList, DiskInfoListDeleter>;

// /tmp is writable by everyone: only a trusted file is believed. NULL when
// absent or not trusted.
FILE *OpenTrustedCache(off_t *size)
{
	qlibc::UniqueFd fd(quorhw::disk::OpenRootOwnedFile(SZF_ENUM_DETAIL_LIST));
	if (!fd) {
		if (errno == EPERM)
			QLOG(LOG_WARNING, "%s is not a trusted file, ignored", SZF_ENUM_DETAIL_LIST);
		else if (errno != ENOENT)
			QLOG(LOG_WARNING, "%s is not a regular file, ignored", SZF_ENUM_DETAIL_LIST);
		return nullptr;
	}
	struct stat st;
	if (fstat(fd.get(), &st) != 0)
		return nullptr;
	FILE *fp = fdopen(fd.get(), "rb");
	if (fp) {
		fd.release();
		*size = st.st_size;
	}
	return fp;
}

// The cached records the mask selects (NULL: every record, whatever its
// container), appended to *list in file order; their number, or -1 on a read
// or allocation failure.
int ReadRecords(FILE *fp, off_t count, const uint32_t *mask, DiskInfoList **list)
{
	int kept = 0;
	for (off_t i = 0; i < count; ++i) {
		quorhw::disk::EnumDetailBytes bytes;
		if (fread(bytes, sizeof(bytes), 1, fp) != 1) {
			if (ferror(fp)) {
				QLOG(LOG_ERR, "fread fail");
				return -1;
			}
			break;
		}
		DiskInfo decoded = {};
		quorhw::disk::EnumDetailDecode(bytes, &decoded);
		if (mask && !(static_cast<uint32_t>(decoded.path_info.container) & *mask))
			continue;
		auto *info = static_cast<DiskInfo *>(malloc(sizeof(DiskInfo)));
		if (!info) {
			QLOG(LOG_ERR, "fread fail");
			return -1;
		}
		*info = decoded;
		// The erase may have started or ended since the file was written.
		info->secure_erasing = QUORDiskIsSecureErasing(info->path) ? 1 : 0;
		if (!quorhw::disk::DiskInfoListAppend(list, info)) {
			free(info);
			QLOG(LOG_ERR, "fread fail");
			return -1;
		}
		++kept;
	}
	return kept;
}

int LiveEnum(const DiskEnumFilter *filter, DiskInfoList **list, const char *failure)
{
	int rc = DiskInfoEnum(filter, list);
	if (rc == -1)
		QLOG(LOG_ERR, "%s", failure);
	return rc;
}

} // namespace

int quorhw::disk::EnumCacheRead(const uint32_t *mask, DiskInfoList **list, const char **why)
{
	off_t size = 0;
	qlibc::UniqueFile fp(OpenTrustedCache(&size));
	if (!fp) {
		*why = "can't find enumlist_det, try to diskInfoEnum failed";
		return 0;
	}
	const off_t count = size / QUOR_ENUM_DETAIL_RECORD_SIZE;
	*why = "SZF_ENUM_DETAIL_LIST disk count is 0, and try to diskInfoEnum failed";
	if (count == 0)
		return 0;
	DiskInfoList *head = nullptr;
	int kept = ReadRecords(fp.get(), count, mask, &head);
	ListOwner owner(head);
	if (kept <= 0)
		return kept;
	*list = owner.release();
	return kept;
}

extern "C" int QUORDiskInfoEnumCached(const DiskEnumFilter *filter, DiskInfoList **list)
{
	if (!list) {
		QLOG(LOG_ERR, "Bad parameters");
		return -1;
	}
	// Only the daemon keeps the file current.
	if (!QLIBCProcIsProcAlive("brelmd"))
		return LiveEnum(filter, list, "DiskInfoEnum failed");
	const char *why = nullptr;
	int kept = quorhw::disk::EnumCacheRead(filter ? filter->mask : nullptr, list, &why);
	if (kept == 0)
		return LiveEnum(filter, list, why);
	return kept;
}
