/*
 * Restores the effective user and group ids saved on entry to a critical section. When any change
 * fails it logs to the auth facility and sets errno to 1; otherwise it sets errno to 0.
 */
#include <cerrno>
#include <syslog.h>
#include <unistd.h>

#include "critical_section_internal.h"
#include "quorhw/disk.h"

extern "C" void LEAVECriticalSection(uid_t euid, gid_t egid, const char *szFile, int line)
{
	// Ids that already match their saved values are not changed again.
	const char *file = quorhw::disk::PlaceFile(szFile);
	// Root again first, to be allowed to change the group.
	if ((geteuid() != euid && !quorhw::disk::SetEffectiveId(false, 0, file, line)) ||
	    (getegid() != egid && !quorhw::disk::SetEffectiveId(true, egid, file, line)) ||
	    (geteuid() != euid && !quorhw::disk::SetEffectiveId(false, euid, file, line))) {
		syslog(LOG_AUTHPRIV | LOG_ERR, "%s:%d ERROR: LEAVECriticalSection", file, line);
		errno = 1;
		return;
	}
	errno = 0;
}
