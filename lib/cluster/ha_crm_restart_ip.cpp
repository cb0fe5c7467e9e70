#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "ha_internal.h"
#include "quorha/ha_crm.h"
#include "raii.h"

namespace {

// Without the trailing "/", which would make a link there be followed.
constexpr char kFlagDir[] = "/tmp/ha";
constexpr const char *kFlagName = HA_CRM_SKIP_CHANGE_HOSTNAME_PATH + sizeof(kFlagDir);

// The flag others believe only as root's own regular file: whatever else
// stands there goes, and the file is never made through a link.
bool MakeFlag(int dir)
{
	if (HATmpFileIsTrustedAt(dir, kFlagName))
		return true;
	HATmpFileDropUntrustedAt(dir, kFlagName);
	return HATmpFileCreateAt(dir, kFlagName) == 0;
}

} // namespace

extern "C" int HACrmRestartIP(void)
{
	// The flag goes only into a /tmp/ha that root alone can change, the one the
	// crm-operation lock accepts; the names inside are taken relative to it, so
	// a directory swapped in meanwhile is never touched.
	qlibc::UniqueFd dir(HATmpDirMakeOpen(kFlagDir, nullptr));
	int result = -1;
	if (!dir || !MakeFlag(dir.get())) {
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
	if (dir && unlinkat(dir.get(), kFlagName, 0) != 0)
		HA_LOG(WARN, "libcrm", "Failed to remove flag [%s]", HA_CRM_SKIP_CHANGE_HOSTNAME_PATH);
	return result;
}
