/*
 * Collects the strings of every table row of the given type from the merged service document. They
 * are appended to the caller's list, and strings already in the list are skipped.
 */
#include "qlibc/error.h"
#include "servicecfg_internal.h"

extern "C" int QUORServiceCfgConfigInfoGet(const char *szServ, int type, SzList **list)
{
	const ServiceCfgInfoEntry *table = QUORServiceCfgConfigInfoTableGet();
	// The type must equal some row's type, since table values are compared for equality and are
	// not masks.
	bool known = false;
	for (const ServiceCfgInfoEntry *e = table; e->key; ++e)
		known |= e->type == type;
	if (!szServ || !list || !*list || !known) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	quorsdk::UniqueJson root(QUORServiceCfgRootObjectGet(szServ));
	if (!root)
		return -1;
	if (!json_object_is_type(root.get(), json_type_object)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_FORMAT);
		return -1;
	}
	for (const ServiceCfgInfoEntry *e = table; e->key; ++e) {
		if (e->type != type)
			continue;
		json_object *container = root.get();
		if (e->parent) {
			// A missing parent object just skips the row, but a parent of another JSON type is a
			// format error.
			if (!json_object_object_get_ex(root.get(), e->parent, &container))
				continue;
			if (!json_object_is_type(container, json_type_object)) {
				QLIBC_ERR_RECORD(QLIBC_ERR_BAD_FORMAT);
				return -1;
			}
		}
		// Every row of the type is read, in table order, into the same list.
		if (QUORServiceCfgListGetFromArray(container, e->key, list) < 0)
			return -1;
	}
	return 0;
}
