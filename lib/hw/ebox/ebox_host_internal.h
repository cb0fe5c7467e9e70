// Shared by the host enumeration's sources: the steps that build one raw host
// record and free a chain of heap chip handles.
#ifndef QUORHW_EBOX_HOST_INTERNAL_H
#define QUORHW_EBOX_HOST_INTERNAL_H

#include <dirent.h>

#include "quorhw/ebox.h"

namespace quorhw::ebox {

// One raw record from a host directory name ("hostN"): the chip handle, the
// identity fields and the disk list. 1/0; on 0 the record may hold a disk list
// that QUOREBoxHostInfoFree releases.
int EBoxHostInfoGet(const char *name, EBoxHostInfo *info);

// Frees handle and every heap handle after it through next.
void EBoxHandleChainFree(EBoxHandle *handle);

// The entries of /sys/class/scsi_host/ in byte order of their names (host10
// before host2), as scandir gives them; the count, or -1.
int ScsiHostScan(struct dirent ***names);

} // namespace quorhw::ebox

#endif
