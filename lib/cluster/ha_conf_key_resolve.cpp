/*
 * Turns a caller's type, virtual or real, and index into the real type and its key name, failing
 * with a log at either step.
 */
#include "ha_conf_internal.h"
#include "ha_internal.h"

bool HAConfKeyResolve(HAConfType type, int index, HAConfType *real, char key[HA_CONF_KEY_MAX]) noexcept
{
	if (!HAConfTypeMap(static_cast<unsigned int>(type), real)) {
		HA_LOG(ERROR, "conf", "Failed to map conf type %d to real conf type", static_cast<int>(type));
		return false;
	}
	// For indexed types, a negative index wraps to a large unsigned value, which the index check
	// refuses.
	if (!HAConfKeyNameGet(*real, static_cast<unsigned int>(index), key)) {
		HA_LOG(ERROR, "conf", "Failed to get the key of conf type %d, idx %d", static_cast<int>(*real), index);
		return false;
	}
	return true;
}
