#include <unistd.h>

#include "qlibc/cred.h"

extern "C" int ResetCredentialsSetEffective(uid_t uid, gid_t gid)
{
	// Group before user: once the user id is no longer root the group cannot change.
	if (getegid() != gid && setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0)
		return 0;
	if (geteuid() != uid && setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0)
		return 0;
	return 1;
}
