/*
 * Tells whether a volume holds gluster bricks: 1 when this node is a storage node and the volume
 * root holds at least one @brick directory or file, 0 when not, and a negative value on errors.
 */
#include "qlibc/feature.h"
#include "qlibc/file.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorsdk/volume.h"
#include "raii.h"

extern "C" int QUORVolumeIsUsedByGlusterfs(const char *path)
{
	if (!path) {
		QLOG(LOG_ERR, "Bad Parameter.");
		return -1;
	}
	int node = QUORGlusterfsIsStorageNode();
	if (node < 0) {
		QLOG(LOG_ERR, "Failed to check storage node of glusterservice.");
		return node;
	}
	if (node == 0)
		return 0;
	VolumeRoot root;
	if (QUORVolumePathRootGet(path, &root) < 0)
		return -1;
	// X volumes count only on dual-head systems; other path types never hold bricks.
	if (root.path_type != VOLUME_PATH_INTERNAL &&
	    !(root.path_type == VOLUME_PATH_X && QLIBCConfSupportDualHead()))
		return 0;
	qlibc::UniqueSzList names(QLIBCSzListAlloc(1024));
	if (!names) {
		QLOG(LOG_ERR, "Failed to alloc list.");
		return -1;
	}
	// The list is handed over raw and taken back by names before the count is checked, so it is
	// freed on every path.
	SzList *raw = names.release();
	int count = QLIBCFileEnumDir(root.root, "@brick", &raw, QLIBC_FILE_MATCH_DIR | QLIBC_FILE_MATCH_REGULAR);
	names.reset(raw);
	if (count < 0)
		return -1;
	return count > 0 ? 1 : 0;
}
