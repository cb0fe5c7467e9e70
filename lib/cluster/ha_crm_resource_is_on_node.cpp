/*
 * Asks crm_resource where a resource runs and answers whether it runs on the given node, or on any
 * node when node is NULL. The tool's output becomes a name set via HACrmLocateRead. A read
 * failure, an abnormal end or an exit code other than 0 or 234 yields 0. So do a NULL resource and
 * cluster daemons that are not both alive.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/wait.h>

#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "qlibc/error.h"
#include "qlibc/pipe.h"
#include "qlibc/str.h"
#include "quorha/ha_crm.h"
#include "quorha/ha_running.h"

namespace {

// crm_resource exits 234 when it found the resource stopped; that is an answer too.
constexpr int kLocateStopped = 234;

} // namespace

extern "C" int HACrmResourceIsOnNode(const char *node, const char *resource)
{
	if (!resource) {
		QLIBCErrorSet(QLIBC_ERR_BAD_PARAMETERS, "libcrm", __LINE__);
		return 0;
	}
	if (HAIsDaemonAlive() == 0)
		return 0;
	FILE *fp = QLIBCPopen(HA_CRM_RESOURCE_PATH, "re", "--resource", resource, "--locate", nullptr);
	bool failed = !fp;
	HACrmNodeSet names;
	if (fp) {
		failed = !HACrmLocateRead(fp, &names);
		int status = QLIBCPclose(fp);
		if (status == -1 || !WIFEXITED(status) ||
		    (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kLocateStopped))
			failed = true;
	}
	if (failed) {
		HA_LOG(ERROR, "libcrm", "Failed to get resource location of %s", resource);
		return 0;
	}
	if (!node)
		return !names.empty();
	try {
		return names.count(node) != 0;
	} catch (const std::bad_alloc &) {
		return 0;
	}
}
