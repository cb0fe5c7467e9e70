#include <cstring>

#include "ebox_host_internal.h"

namespace quorhw::ebox {

namespace {

// Plain byte order: the locale must not change which host comes first.
int ByteOrder(const struct dirent **a, const struct dirent **b)
{
	return strcmp((*a)->d_name, (*b)->d_name);
}

} // namespace

int ScsiHostScan(struct dirent ***names)
{
	return scandir(SZD_EBOX_SCSI_HOST, names, nullptr, ByteOrder);
}

} // namespace quorhw::ebox
