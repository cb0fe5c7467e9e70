/*
 * Calls qlibc::RegainRoot first and gives 0 when it fails; otherwise the by-name implementation
 * decides the result.
 */
#include <string>

#include "cred_internal.h"
#include "qlibc/cred.h"

extern "C" int ResetCredentialsByName(const char *name, bool effective_only)
{
	if (!qlibc::RegainRoot("ResetCredentialsByName"))
		return 0;
	return ResetCredentialsByNameImpl(name, effective_only);
}

int ResetCredentialsByName(const std::string &name, bool effective_only)
{
	return ResetCredentialsByName(name.c_str(), effective_only);
}
