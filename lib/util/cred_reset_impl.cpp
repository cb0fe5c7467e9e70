#include <syslog.h>
#include <unistd.h>

#include "qlibc/cred.h"

extern "C" int ResetCredentialsImpl(const struct passwd *pw, bool effective_only)
{
	if (!pw) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: passwd shall NOT be NULL");
		return 0;
	}
	if (!ResetCredentialsInitGroups(pw->pw_name, pw->pw_gid))
		return 0;
	if (effective_only)
		return ResetCredentialsSetEffective(pw->pw_uid, pw->pw_gid);
	// Groups first: after the user change there is no right left to change them.
	if (setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0)
		return 0;
	if (setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) != 0)
		return 0;
	return 1;
}
