/*
 * Removes the constraints of every type by id on any node; the results are ignored and it returns
 * 0.
 */
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmConstraintRemoveAll(HANodeType node)
{
	HA_LOG(NOTICE, "libcrm", "crm remove constraint: %d", static_cast<int>(node));
	for (HAConstraintType type = 0; type < HA_CONSTRAINT_COUNT; ++type)
		HACrmConstraintSet(0, node, type);
	return 0;
}
