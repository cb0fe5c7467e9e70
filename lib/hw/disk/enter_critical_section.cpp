#include <cerrno>
#include <syslog.h>
#include <unistd.h>

#include "critical_section_internal.h"
#include "quorhw/disk.h"

extern "C" void ENTERCriticalSection(uid_t *pEuid, gid_t *pEgid, const char *szFile, int line)
{
	const char *file = quorhw::disk::PlaceFile(szFile);
	const uid_t euid = geteuid();
	const gid_t egid = getegid();
	if (pEuid)
		*pEuid = euid;
	if (pEgid)
		*pEgid = egid;
	// The group first: once the user id is no longer 0 the group could not change.
	if ((egid != 0 && !quorhw::disk::SetEffectiveId(true, 0, file, line)) ||
	    (euid != 0 && !quorhw::disk::SetEffectiveId(false, 0, file, line))) {
		syslog(LOG_AUTHPRIV | LOG_ERR, "%s:%d ERROR: ENTERCriticalSection", file, line);
		errno = 1;
		return;
	}
	errno = 0;
}
