#include "quorsdk/volume.h"
#include "volume_internal.h"

// Returns 1 when the joined role has the storage-node bit, otherwise the role test's result.
extern "C" int QUORGlusterfsIsStorageNode(void)
{
	return QUORGlusterfsRoleTest(quorsdk::kGlusterRoleStorageNode);
}
