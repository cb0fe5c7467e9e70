#include <cstdlib>
#include <cstring>
#include <utility>
#include <sys/wait.h>

#include "ha_internal.h"
#include "qlibc/error.h"
#include "qlibc/pipe.h"
#include "qlibc/str.h"
#include "quorha/ha_crm.h"
#include "quorha/ha_running.h"

namespace {

// crm_resource exits 234 when it found the resource stopped; that is an answer too.
constexpr int kLocateStopped = 234;

// The node name of a trimmed locate line: after the first ":" and one more
// character, up to the next blank. Empty when the line holds none.
std::pair<const char *, size_t> NodeNameOf(const char *line)
{
	const char *colon = strchr(line, ':');
	if (!colon || colon[1] == '\0' || colon[2] == '\0')
		return {nullptr, 0};
	const char *name = colon + 2;
	return {name, strcspn(name, " \t")};
}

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
	bool any = false, onNode = false;
	if (fp) {
		size_t cap = 0;
		char *raw = nullptr;
		while (getdelim(&raw, &cap, '\n', fp) >= 0) {
			QLIBCStrTrimSpace(raw, nullptr);
			auto [name, len] = NodeNameOf(raw);
			if (!name || len == 0)
				continue;
			any = true;
			if (node && strlen(node) == len && strncmp(name, node, len) == 0)
				onNode = true;
		}
		free(raw);
		failed = ferror(fp) != 0;
		int status = QLIBCPclose(fp);
		if (status == -1 || !WIFEXITED(status) ||
		    (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kLocateStopped))
			failed = true;
	}
	if (failed) {
		HA_LOG(ERROR, "libcrm", "Failed to get resource location of %s", resource);
		return 0;
	}
	return node ? onNode : any;
}
