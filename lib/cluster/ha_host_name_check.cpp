#include "ha_crm_internal.h"
#include "ha_internal.h"

// A host name goes into command lines, XPath and XML texts and file names:
// anything beyond this alphabet (quotes, "/", ".", a leading "-") could change
// their meaning.
int HAHostNameCheck(const char *unit, const char *name) noexcept
{
	bool ok = name && name[0] != '\0' && name[0] != '-';
	size_t len = 0;
	for (; ok && name[len] != '\0'; ++len) {
		char c = name[len];
		bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
			(c >= '0' && c <= '9') || c == '-' || c == '_';
		if (!allowed || len >= 63)
			ok = false;
	}
	if (!ok) {
		HA_LOG(ERROR, unit, "Refused host name");
		return 0;
	}
	return 1;
}
