#include <cstdlib>

#include "qlibc/log.h"
#include "quorhw/drive_bundle.h"

// Frees a model configuration and its linked SMART attribute list, then nulls the caller's pointer
// so that a second call does nothing.
extern "C" void QUORDriveBundleModelConfFree(DriveBundleModelConf **conf)
{
	if (!conf) {
		QLOG(LOG_ERR, "Invalid input parameters");
		return;
	}
	if (!*conf)
		return;
	for (DriveBundleSmartAttr *attr = (*conf)->attrs; attr;) {
		DriveBundleSmartAttr *next = attr->next;
		free(attr);
		attr = next;
	}
	free(*conf);
	*conf = nullptr;
}
