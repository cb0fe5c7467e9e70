/*
 * Copies the cluster id into buf only when the joined role is positive; a zero or negative role is
 * returned unchanged.
 */
#include "qlibc/log.h"
#include "quorsdk/volume.h"

extern "C" int QUORGlusterfsIdGet(char *buf, int len)
{
	int role = QUORGlusterfsJoinedRoleGet();
	if (role <= 0)
		return role;
	// Needs at least 64 bytes, checked only after a positive role is found.
	if (!buf || len < 64) {
		QLOG(LOG_ERR, "Bad Parameter");
		return -1;
	}
	return QUORGlusterfsConfValueGet("gluster_id", buf, len);
}
