/*
 * Looks up a key in a JSON object and hands back its value only when that value is an array,
 * otherwise returns -1.
 */
#include <json-c/json.h>

#include "quorhw/disk_compat.h"

extern "C" int QUORJsonArrayGet(json_object *pObj, const char *szKey, json_object **ppArray)
{
	if (!pObj || !szKey || !ppArray)
		return -1;
	json_object *value = nullptr;
	if (!json_object_object_get_ex(pObj, szKey, &value) || !json_object_is_type(value, json_type_array))
		return -1;
	*ppArray = value;
	return 0;
}
