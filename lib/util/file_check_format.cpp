#include <cstring>

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"

extern "C" int QLIBCFileCheckFormat(const char *format)
{
	if (!format)
		return 1;
	// "%s", then "=", then "%s", then the line break, each found from the previous one.
	const char *p = strstr(format, "%s");
	if (p)
		p = strchr(p, '=');
	if (p)
		p = strstr(p, "%s");
	if (p)
		p = strchr(p, '\n');
	if (!p) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_FORMAT);
		return 0;
	}
	return 1;
}
