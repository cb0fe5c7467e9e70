#include "servicecfg_internal.h"

extern "C" void QUORServiceCfgObjectMerge(json_object *src, json_object *dst)
{
	// Merging an object into itself would free each value as its key is deleted.
	if (src == dst || !json_object_is_type(src, json_type_object) || !json_object_is_type(dst, json_type_object))
		return;
	json_object_object_foreach(src, key, value)
	{
		json_object_object_del(dst, key);
		json_object_get(value);
		if (json_object_object_add(dst, key, value) != 0)
			json_object_put(value);
	}
}
