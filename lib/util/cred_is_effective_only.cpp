#include "qlibc/cred.h"

extern "C" int ResetCredentialsIsEffectiveOnly(uid_t uid, gid_t gid)
{
	(void)uid;
	// Programs of group 1 keep the real and saved ids, so they can regain them.
	return gid == 1;
}
