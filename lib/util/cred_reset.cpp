#include <syslog.h>

#include "qlibc/cred.h"

extern "C" int ResetCredentials(const struct passwd *pw, bool effective_only)
{
	if (!ResetCredentialsSetEffective(0, 0)) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentials!");
		return 0;
	}
	return ResetCredentialsImpl(pw, effective_only);
}
