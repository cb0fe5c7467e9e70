#include "ha_internal.h"
#include "quorha/ha_bind.h"

extern "C" int HAIsPassiveBinding(void)
{
	// Files of other users in /tmp count as absent.
	if (HATmpFileIsTrusted(HA_PASSIVE_BINDING_PATH))
		return 1;
	if (!HATmpFileIsTrusted(HA_BIND_STATUS_PATH))
		return 0;
	int progress = 0;
	return HABindingProgressGet(&progress) == 0 && progress != HA_BIND_PROGRESS_DONE ? 1 : 0;
}
