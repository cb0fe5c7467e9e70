/*
 * Writes the UNBINDING progress into the binding status; returns 0, or -1 after logging the
 * failure with the error state.
 */
#include "ha_bind_internal.h"
#include "ha_error_state_internal.h"
#include "ha_internal.h"
#include "qlibc/error.h"
#include "quorha/ha_bind.h"

extern "C" int HAUnbindingProgressSet(int progress)
{
	if (!HABindStatusWrite(HA_BIND_KEY_UNBINDING, progress)) {
		HA_LOG(ERROR, "util", "Failed to set unbinding progress " HA_ERR_STATE_FORMAT, HA_ERR_STATE_ARGS);
		return -1;
	}
	return 0;
}
