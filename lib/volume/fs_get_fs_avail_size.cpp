/*
 * Bytes free for unprivileged use on the file system holding path, computed as f_bavail times
 * f_bsize; 0 on a null path or a failed statfs.
 */
#include <cstdint>
#include <sys/statfs.h>
#include <syslog.h>

#include "quorsdk/fs.h"

extern "C" uint64_t QUORFSGetFSAvailSize(const char *path)
{
	if (!path) {
		syslog(LOG_ERR, "%s(%d)bad parameter", __FILE_NAME__, __LINE__);
		return 0;
	}
	struct statfs st;
	if (statfs(path, &st) != 0)
		return 0;
	return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
}
