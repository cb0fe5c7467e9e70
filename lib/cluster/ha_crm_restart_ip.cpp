#include <cerrno>
#include <unistd.h>

#include "ha_internal.h"
#include "quorha/ha_crm.h"

namespace {

// The flag others believe only as root's own regular file: whatever else
// stands there goes, and the file is never made through a link.
bool MakeFlag(const char *path)
{
	if (HATmpFileIsTrusted(path))
		return true;
	HATmpFileDropUntrusted(path);
	return HATmpFileCreate(path) == 0;
}

} // namespace

extern "C" int HACrmRestartIP(void)
{
	int result = -1;
	if (!MakeFlag(HA_CRM_SKIP_CHANGE_HOSTNAME_PATH)) {
		HA_LOG(ERROR, "libcrm", "Failed to stop ip");
	} else {
		HACrmUnmanageIP();
		// After a failed stop or start the resource stays unmanaged.
		if (!HACrmIPAgentRun(1)) {
			HA_LOG(ERROR, "libcrm", "Failed to stop ip");
		} else if (!HACrmIPAgentRun(0)) {
			HA_LOG(ERROR, "libcrm", "Failed to start ip");
		} else {
			HACrmManageIP();
			result = 0;
		}
	}
	if (unlink(HA_CRM_SKIP_CHANGE_HOSTNAME_PATH) != 0)
		HA_LOG(WARN, "libcrm", "Failed to remove flag [%s]", HA_CRM_SKIP_CHANGE_HOSTNAME_PATH);
	return result;
}
