#include "qlibc/keyvalue.h"
#include "quorsdk/volume.h"

extern "C" int QUORGlusterfsJoinedRoleGet(void)
{
	// The role counts only on an appliance under central management.
	if (QLIBCFileCheckKeyValue(QLIBC_SZF_QUORINFO_CONF, "join_zms_tvn", "yes", 0) == 0)
		return 0;
	char id[64];
	int rc = QUORGlusterfsConfValueGet("gluster_id", id, sizeof(id));
	if (rc <= 0)
		return rc;
	return QUORGlusterfsRoleGet();
}
