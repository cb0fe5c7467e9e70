/*
 * Rewrites one table row's key in the single file that the row names. That file is loaded on its
 * own, without merging. The key is removed, a new string array replaces it when the list has
 * items, and the whole file is written back.
 */
#include "qlibc/error.h"
#include "qlibc/log.h"
#include "servicecfg_internal.h"

namespace {

// Returns the first row with the type, or NULL; the sentinel's null key ends the walk.
const ServiceCfgInfoEntry *FindRow(int type)
{
	for (const ServiceCfgInfoEntry *e = QUORServiceCfgConfigInfoTableGet(); e->key; ++e)
		if (e->type == type)
			return e;
	return nullptr;
}

// A new array of the list's strings in list order, or NULL.
json_object *NewStringArray(SzList *list)
{
	// The guard frees the partly built array on any failure.
	quorsdk::UniqueJson array(json_object_new_array());
	if (!array)
		return nullptr;
	for (int i = 0; i < list->count; ++i) {
		json_object *str = json_object_new_string(QLIBCSzListGet(list, i));
		// json_object_put accepts NULL, and it frees a string that the array did not take.
		if (!str || json_object_array_add(array.get(), str) != 0) {
			json_object_put(str);
			return nullptr;
		}
	}
	return array.release();
}

} // namespace

extern "C" int QUORServiceCfgConfigInfoSet(const char *szServ, int type, SzList *list)
{
	const ServiceCfgInfoEntry *row = FindRow(type);
	if (!szServ || !row) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	quorsdk::UniqueJson root(QUORServiceCfgRootObjectGetByType(szServ, row->fileType));
	if (!root) {
		QLOG(LOG_ERR, "Failed to get json object for set service config info");
		return -1;
	}
	if (!json_object_is_type(root.get(), json_type_object)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_FORMAT);
		return -1;
	}
	json_object *container = root.get();
	if (row->parent) {
		// A missing or non-object parent is replaced by a new empty object; e.g. a
		// "required_resource" holding a string is overwritten, along with that string.
		if (!json_object_object_get_ex(root.get(), row->parent, &container) ||
		    !json_object_is_type(container, json_type_object)) {
			container = json_object_new_object();
			// Once the add succeeds, root owns container; put runs only when creation or the add
			// failed.
			if (!container || json_object_object_add(root.get(), row->parent, container) != 0) {
				json_object_put(container);
				QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
				return -1;
			}
		}
	}
	// The key is removed first, so a NULL or empty list leaves it absent from the file.
	json_object_object_del(container, row->key);
	if (list && list->count > 0) {
		json_object *array = NewStringArray(list);
		if (!array || json_object_object_add(container, row->key, array) != 0) {
			json_object_put(array);
			QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
			return -1;
		}
	}
	// Writes to the file of the row's type; e.g. the volume row goes to the override file and the
	// custom row to the run-time file.
	return QUORServiceCfgRootObjectSet(szServ, root.get(), row->fileType);
}
