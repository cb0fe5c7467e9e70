/*
 * Fills szBuf by formatting szFormat with the lowercased "upnpmodelname" value, after checking
 * that the format takes exactly that one string. The model must contain no slash. Output longer
 * than len is cut by snprintf, and the call still returns 0.
 */
#include <cstdio>
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/str.h"
#include "quorhw/disk_action.h"

namespace {

// The format may take the model once: one "%s", otherwise only "%%".
bool TakesOneString(const char *format)
{
	// For example, "%s_rules%%" passes. "%d", "%s%s" and a trailing lone "%" fail, the last
	// because p[1] is the terminator.
	int strings = 0;
	for (const char *p = strchr(format, '%'); p; p = strchr(p, '%')) {
		if (p[1] == '%') {
			p += 2;
		} else if (p[1] == 's') {
			++strings;
			p += 2;
		} else {
			return false;
		}
	}
	return strings == 1;
}

} // namespace

extern "C" int QUORDiskDbModelReplaceName(const char *szFormat, char *szBuf, int len)
{
	if (!szFormat || !szBuf || len <= 0 || !TakesOneString(szFormat)) {
		QLOG(LOG_ERR, "Invalid argument");
		return -1;
	}
	char model[1024] = "";
	if (QLIBCFileGetKeyValue(QLIBC_SZF_QUORINFO_CONF_DEFAULT, "upnpmodelname", model, sizeof(model), 0) <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_READ);
		QLOG(LOG_ERR, "Failed to get value of %s in %s", "upnpmodelname", QLIBC_SZF_QUORINFO_CONF_DEFAULT);
		return -1;
	}
	if (!QLIBCStrCaseLower(model, 0, nullptr, 0)) {
		QLOG(LOG_ERR, "Failed to lower case model name %s", model);
		return -1;
	}
	// The name goes into a file name in the rules directory.
	if (strchr(model, '/')) {
		QLOG(LOG_ERR, "Invalid model name %s", model);
		return -1;
	}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	snprintf(szBuf, static_cast<size_t>(len), szFormat, model);
#pragma GCC diagnostic pop
	return 0;
}
