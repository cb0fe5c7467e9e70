/*
 * Copies an environment variable's text into the caller's string through a 4096-byte buffer
 * checked by HASnprintf; an allocation failure in assign becomes -1, since the function is
 * noexcept.
 */
#include <cstdlib>
#include <new>
#include <string>

#include "ha_env_internal.h"
#include "ha_internal.h"

int HAEnvGet(const std::string &name, std::string *value) noexcept
{
	if (name.empty() || !value) {
		HA_LOG(ERROR, "util", "Bad parameter");
		return -1;
	}
	try {
		const char *text = getenv(name.c_str());
		if (!text) {
			value->clear();
			return 1;
		}
		char buf[4096];
		if (HASnprintf(buf, sizeof(buf), "%s", text) < 0) {
			HA_LOG(ERROR, "util", "Failed to do HASnprintf");
			return -1;
		}
		value->assign(buf);
		return 0;
	} catch (const std::bad_alloc &) {
		return -1;
	}
}
