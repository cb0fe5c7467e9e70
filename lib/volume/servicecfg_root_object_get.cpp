/*
 * Loads a service's configuration as a JSON object that the caller owns. The base file must exist,
 * be an object and pass validation. The override and runtime layers are optional: an absent or
 * unparsable one reads as an empty object, and one that parses to something other than an object
 * is deleted from disk and yields NULL. QUORServiceCfgRootObjectGet loads the base, then merges
 * override and then runtime into it, so a later layer's top-level key replaces the same key from
 * earlier layers.
 */
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/log.h"
#include "servicecfg_internal.h"

extern "C" json_object *QUORServiceCfgRootObjectGetByType(const char *szServ, int type)
{
	if (!szServ) {
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szServ", 0);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	char path[quorsdk::kServiceCfgPathSize];
	if (QUORServiceCfgConfigPathGet(type, szServ, path, sizeof(path)) != 0) {
		QLOG(LOG_ERR, "Fail to get config for service [%s]", szServ);
		return nullptr;
	}
	const bool regular = QLIBCFileIsRegular(path);
	// Only the base is mandatory; a missing override or runtime file goes on to the empty-object
	// path below.
	if (type == SERVICE_CFG_TYPE_BASE && !regular) {
		QLOG(LOG_ERR, "service config for service [%s] is not exist", szServ);
		return nullptr;
	}
	// obj frees the tree on every early return; only release at the end hands it to the caller.
	quorsdk::UniqueJson obj(regular ? json_object_from_file(path) : nullptr);
	if (!obj) {
		// An absent or unparsable file reads as empty; the base is validated below.
		obj.reset(json_object_new_object());
		if (!obj) {
			QLOG(LOG_ERR, "Failed to create json object for service [%s]", szServ);
			return nullptr;
		}
	}
	const bool isObject = json_object_is_type(obj.get(), json_type_object);
	if (type == SERVICE_CFG_TYPE_BASE) {
		if (!isObject) {
			QLOG(LOG_ERR, "Incorrect object format on service [%s]", szServ);
			return nullptr;
		}
		// Validation reads the file again from path rather than checking obj.
		if (QUORServiceCfgValidate(path) != 0) {
			QLOG(LOG_ERR, "Failed to validate service file [%s]", path);
			return nullptr;
		}
	} else if (!isObject) {
		// Deleting a non-object layer means the next read finds no file and takes the empty-object
		// path.
		QLOG(LOG_ERR, "Incorrect object format on service [%s] type [%d] config, remove file [%s]", szServ,
		     type, path);
		unlink(path);
		return nullptr;
	}
	return obj.release();
}

extern "C" json_object *QUORServiceCfgRootObjectGet(const char *szServ)
{
	if (!szServ) {
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szServ", 0);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	json_object *root = QUORServiceCfgRootObjectGetByType(szServ, SERVICE_CFG_TYPE_BASE);
	if (!root)
		return nullptr;
	// Runtime is merged last, so its top-level keys win over override's, and those win over the
	// base's.
	for (int type : {SERVICE_CFG_TYPE_OVERRIDE, SERVICE_CFG_TYPE_RUNTIME}) {
		// layer frees each loaded layer after the merge, which takes its own reference to every
		// value it moves into root.
		quorsdk::UniqueJson layer(QUORServiceCfgRootObjectGetByType(szServ, type));
		QUORServiceCfgObjectMerge(layer.get(), root);
	}
	return root;
}
