#include <cinttypes>
#include <cstdio>

#include "qlibc/log.h"
#include "quorhw/smart_read.h"

namespace {
// Room for the widest 48-bit value and its terminator.
constexpr size_t kTextLen = 16;
}

extern "C" int64_t SmartAttribRawValueParse(char *szText, const SmartAttrEntry *pEntry)
{
	if (!szText || !pEntry) {
		QLOG(LOG_ERR, "Invalid input !");
		return -1;
	}
	// The temperature attributes keep limits and history in the upper raw bytes.
	if (pEntry->id == SMART_ATTR_ID_AIRFLOW_TEMPERATURE || pEntry->id == SMART_ATTR_ID_TEMPERATURE) {
		int value = pEntry->raw[0];
		snprintf(szText, kTextLen, "%d", value);
		return value;
	}
	int64_t value = 0;
	for (int i = 5; i >= 0; --i)
		value = (value << 8) | pEntry->raw[i];
	snprintf(szText, kTextLen, "%lld", static_cast<long long>(value));
	return value;
}
