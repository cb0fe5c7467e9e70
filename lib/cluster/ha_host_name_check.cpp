/*
 * Logs under unit when name is refused; 1 when HAHostNameValid accepts it, else 0.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"

int HAHostNameCheck(const char *unit, const char *name) noexcept
{
	if (!HAHostNameValid(name)) {
		HA_LOG(ERROR, unit, "Refused host name");
		return 0;
	}
	return 1;
}
