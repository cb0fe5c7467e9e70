#include <string>
#include <syslog.h>

#include "qlibc/cred.h"

extern "C" int ResetCredentialsByName(const char *name, bool effective_only)
{
	if (!ResetCredentialsSetEffective(0, 0)) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentialsByName!");
		return 0;
	}
	return ResetCredentialsByNameImpl(name, effective_only);
}

int ResetCredentialsByName(const std::string &name, bool effective_only)
{
	return ResetCredentialsByName(name.c_str(), effective_only);
}
