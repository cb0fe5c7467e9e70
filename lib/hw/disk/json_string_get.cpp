#include <cstdio>

#include <json-c/json.h>

#include "quorhw/disk_compat.h"

extern "C" int QUORJsonStringGet(json_object *pObj, const char *szKey, char *szBuf, int cbBuf)
{
	if (!pObj || !szKey || !szBuf || cbBuf < 0)
		return -1;
	json_object *value = nullptr;
	// A value of another type (null included) is treated as missing.
	if (!json_object_object_get_ex(pObj, szKey, &value) || !json_object_is_type(value, json_type_string))
		return -1;
	snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", json_object_get_string(value));
	return 0;
}
