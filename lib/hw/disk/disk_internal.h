// Helpers shared by the disk name and identity operations.
#ifndef QUORHW_DISK_INTERNAL_H
#define QUORHW_DISK_INTERNAL_H

#include <cstring>

#include "qlibc/error.h"
#include "qlibc/log.h"

// Logs the failed argument check as the other hardware operations do and
// records QLIBC_ERR_BAD_PARAMETERS.
#define QUOR_DISK_BAD_ARG(cond)                                              \
	do {                                                                 \
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", (cond), 0);    \
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);                 \
	} while (0)

namespace quorhw::disk {

// name without a leading "/dev/" (kept when "/dev" is not followed by "/").
inline const char *SkipDevDir(const char *name)
{
	return strncmp(name, "/dev/", 5) == 0 ? name + 5 : name;
}

} // namespace quorhw::disk

#endif
