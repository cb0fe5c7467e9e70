/*
 * Reads the UNBINDING progress; returns 0 with *progress set, or -1 for a null pointer or failed
 * read, logged with the error state.
 */
#include "ha_bind_internal.h"
#include "ha_error_state_internal.h"
#include "ha_internal.h"
#include "qlibc/error.h"
#include "quorha/ha_bind.h"

extern "C" int HAUnbindingProgressGet(int *progress)
{
	// A null pointer records BAD_PARAMETERS before taking the shared failure path.
	if (!progress)
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
	if (!progress || !HABindStatusRead(HA_BIND_KEY_UNBINDING, progress)) {
		HA_LOG(ERROR, "util", "Failed to get unbinding progress " HA_ERR_STATE_FORMAT, HA_ERR_STATE_ARGS);
		return -1;
	}
	return 0;
}
