#include <cstdio>
#include <cstring>

#include "ebox_host_internal.h"
#include "qlibc/szlist.h"

namespace quorhw::ebox {

namespace {

// Copies what fits of src into dst (size bytes), always terminated.
void CopyId(char *dst, size_t size, const char *src)
{
	size_t n = strnlen(src, size - 1);
	memcpy(dst, src, n);
	dst[n] = '\0';
}

// The identity fields and the disk list, through the chip handle's slots; an
// empty slot fails the step like a failed read.
int EBoxHostInfoFill(EBoxHostInfo *info)
{
	EBoxHandle *h = &info->handle;
	char buf[QUOR_EBOX_DEVICE_LIST_SIZE] = {};
	if (!h->VendorIdGet || !h->VendorIdGet(h, buf, sizeof(buf)))
		return 0;
	CopyId(info->vendorid, sizeof(info->vendorid), buf);
	memset(buf, 0, sizeof(buf));
	if (!h->DeviceIdGet || !h->DeviceIdGet(h, buf, sizeof(buf)))
		return 0;
	CopyId(info->deviceid, sizeof(info->deviceid), buf);
	info->disks = QLIBCSzListAlloc(QLIBC_SZLIST_MIN_SIZE);
	if (!info->disks)
		return 0;
	memset(buf, 0, sizeof(buf));
	if (!h->DiskPathGet || !h->DiskPathGet(h, buf, sizeof(buf)))
		return 0;
	if (QLIBCStrSep(buf, ",", &info->disks) < 0)
		return 0;
	const char *deep = EBoxInfoValueGet(SZK_EBOX_DEEP_SLEEP, h->info_path, buf, sizeof(buf)) ? buf : "no";
	info->deep_sleep_support = strcmp(deep, "yes") == 0 ? 1 : 0;
	return 1;
}

} // namespace

int EBoxHostInfoGet(const char *name, EBoxHostInfo *info)
{
	const char *p = name ? strstr(name, "host") : nullptr;
	if (!p || !info)
		return 0;
	unsigned host = 0;
	for (p += 4; *p >= '0' && *p <= '9'; ++p)
		host = host * 10 + static_cast<unsigned>(*p - '0');
	info->host = host;
	info->sequence = 1;
	int n = snprintf(info->sysfs_dir, sizeof(info->sysfs_dir), "%s%s/", SZD_EBOX_SCSI_HOST, name);
	if (n < 0 || n >= static_cast<int>(sizeof(info->sysfs_dir)))
		return 0;
	if (!QUOREBoxHandleGet(info->sysfs_dir, &info->handle, info->host))
		return 0;
	return EBoxHostInfoFill(info);
}

} // namespace quorhw::ebox
