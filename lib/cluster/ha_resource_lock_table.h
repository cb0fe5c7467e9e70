// The resource locks' fixed table.
#ifndef QUORHA_HA_RESOURCE_LOCK_TABLE_H
#define QUORHA_HA_RESOURCE_LOCK_TABLE_H

#include "quorha/ha_log.h"

// One row per lock type: the type and the full path of its lock file.
struct HAResourceLockRow {
	HAResourceLockType type;
	const char *path;
};

extern const HAResourceLockRow kHAResourceLockTable[HA_RESOURCE_LOCK_COUNT];

#endif
