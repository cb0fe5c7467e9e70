/*
 * Sets the supplementary groups for user name and gid through initgroups. It returns 1 on success
 * and 0 on failure, logging each failure to the auth facility.
 */
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <syslog.h>

#include "qlibc/cred.h"

extern "C" int ResetCredentialsInitGroups(const char *name, gid_t gid)
{
	if (!name) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: initgroups(%s, %d) [%s]", "(null)", static_cast<int>(gid),
		       strerror(EINVAL));
		// A null name is logged with EINVAL's text without calling initgroups.
		return 0;
	}
	if (initgroups(name, gid) != 0) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: initgroups(%s, %d) [%s]", name, static_cast<int>(gid),
		       strerror(errno));
		return 0;
	}
	return 1;
}
