/*
 * Copies a top-level string value from a service's merged configuration into buf, cut to cbBuf-1
 * characters. It returns 1 when the key is found, 0 when it is absent, and -1 on bad arguments, a
 * failed load or a value that is not a string.
 */
#include <cstdio>

#include "qlibc/error.h"
#include "servicecfg_internal.h"

extern "C" int QUORServiceCfgStringValueGet(const char *szServ, const char *key, char *buf, int cbBuf)
{
	if (!szServ || !key || !buf || cbBuf <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	quorsdk::UniqueJson root(QUORServiceCfgRootObjectGet(szServ));
	if (!root)
		return -1;
	json_object *value = nullptr;
	if (!json_object_object_get_ex(root.get(), key, &value))
		return 0;
	if (!json_object_is_type(value, json_type_string)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_FORMAT);
		return -1;
	}
	snprintf(buf, cbBuf, "%s", json_object_get_string(value));
	return 1;
}
