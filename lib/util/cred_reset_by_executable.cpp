#include <string>
#include <syslog.h>

#include "qlibc/cred.h"

extern "C" int ResetCredentialsByExecutable(const char *path, bool follow_links)
{
	if (!ResetCredentialsSetEffective(0, 0)) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentialsByExecutable!");
		return 0;
	}
	return ResetCredentialsByExecutableImpl(path, follow_links);
}

int ResetCredentialsByExecutable(const std::string &path, bool follow_links)
{
	return ResetCredentialsByExecutable(path.c_str(), follow_links);
}
