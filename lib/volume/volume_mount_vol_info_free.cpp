/*
 * Frees every node of a VolumeInfo chain; NULL does nothing.
 */
#include <cstdlib>

#include "quorsdk/volume.h"

extern "C" void QUORVolumeMountVolInfoFree(VolumeInfo *list)
{
	while (list) {
		VolumeInfo *next = list->next;
		free(list);
		list = next;
	}
}
