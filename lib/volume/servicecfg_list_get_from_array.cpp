/*
 * Appends an object's array strings to a list, skipping non-strings and strings already present,
 * and returns the list's count.
 */
#include "qlibc/error.h"
#include "servicecfg_internal.h"

extern "C" int QUORServiceCfgListGetFromArray(json_object *obj, const char *key, SzList **list)
{
	if (!obj || !key || !list || !*list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	json_object *array = nullptr;
	// An absent key or a non-array value is not an error: the result is 0 and the list is left
	// untouched.
	if (!json_object_object_get_ex(obj, key, &array) || !json_object_is_type(array, json_type_array))
		return 0;
	size_t n = json_object_array_length(array);
	for (size_t i = 0; i < n; ++i) {
		json_object *item = json_object_array_get_idx(array, i);
		if (!json_object_is_type(item, json_type_string))
			continue;
		const char *str = json_object_get_string(item);
		if (QLIBCSzListFind(*list, str) >= 0)
			continue;
		if (QLIBCSzListPush(list, str) < 0)
			return -1;
	}
	// The count includes items the list held before this call, not only those added here.
	return (*list)->count;
}
