/*
 * Releases one FS_INFO record, which the info calls allocate with calloc.
 */
#include <cstdlib>

#include "quorsdk/fs.h"

extern "C" void QUORFSInfoFree(FS_INFO *info)
{
	free(info);
}
