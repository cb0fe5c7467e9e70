#include <climits>
#include <cstdio>
#include <cstdlib>

#include "ha_bind_internal.h"
#include "ha_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "quorha/ha_bind.h"
#include "raii.h"

bool HABindStatusRead(const char *key, int *progress) noexcept
{
	*progress = 0;
	// Another user's file counts as absent.
	qlibc::UniqueFile fp(HATmpFileOpenRead(HA_BIND_STATUS_PATH));
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return false;
	}
	// Read the very file that was checked, not whatever the name holds by now.
	char path[64];
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fileno(fp.get()));
	char value[1024] = {};
	if (QLIBCFileGetKeyValue(path, key, value, sizeof(value), 0) <= 0)
		return false;
	long n = strtol(value, nullptr, 10);
	if (n > INT_MAX)
		n = INT_MAX;
	else if (n < INT_MIN)
		n = INT_MIN;
	*progress = static_cast<int>(n);
	return true;
}
