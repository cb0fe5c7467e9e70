#include <cstdio>

#include "ha_conf_internal.h"
#include "ha_internal.h"
#include "qlibc/keyvalue.h"
#include "raii.h"

int HAConfCacheKeyRead(const char *key, char value[HA_CONF_VALUE_MAX]) noexcept
{
	qlibc::UniqueFile fp(HATmpFileOpenRead(HA_CONF_CACHE_PATH));
	if (!fp) {
		HATmpFileDropUntrusted(HA_CONF_CACHE_PATH);
		return 0;
	}
	// Read the very file that was checked, not whatever the name holds by now.
	char path[64];
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fileno(fp.get()));
	return HAConfFileKeyRead(path, key, value);
}

bool HAConfCacheStore(const char *key, const char *value) noexcept
{
	if (!HATmpFileDropUntrusted(HA_CONF_CACHE_PATH)) {
		// Another process may have created it meanwhile: then it must pass the same test.
		if (HATmpFileCreate(HA_CONF_CACHE_PATH) != 0 && !HATmpFileIsTrusted(HA_CONF_CACHE_PATH))
			return false;
	}
	// The writer keeps owner and mode of the trusted file it replaces.
	return QLIBCFileSetKeyValue(HA_CONF_CACHE_PATH, key, value, HA_CONF_LINE_FORMAT) == 1;
}
