// Shared inside the cluster library only: the host-name check used before a
// name reaches a command line, an XPath, an XML text or a path, and the
// cluster manager's member list and location answers.
#ifndef QUORHA_HA_CRM_INTERNAL_H
#define QUORHA_HA_CRM_INTERNAL_H

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>

#include "quorha/ha_host.h"
#include "quorha/ha_log.h"
#include "quorha/ha_status.h"

// Names of the nodes the cluster manager knows and has not lost.
typedef std::set<std::string> HACrmNodeSet;

// 1 when name passes HAHostNameValid; otherwise logs ERROR "Refused host
// name" under unit and returns 0 (also for NULL and the empty name).
int HAHostNameCheck(const char *unit, const char *name) noexcept;

// Reads "crm_node --list": the number of nodes not in state "lost" with *nodes
// replaced by their names, or -1 with *nodes left as it was.
int HACrmMemberNodesGet(HACrmNodeSet *nodes) noexcept;

// The output parsers of the tools, apart from running them.

// The node name of one trimmed "crm_resource --locate" line: from two
// characters after the first ":" up to the next blank, *len bytes long (not
// terminated there); NULL with *len 0 when the line is too short for one.
const char *HACrmLocateNodeName(const char *line, size_t *len) noexcept;

// Adds the node names of the "crm_resource --locate" lines read from fp to
// *names; false on a read error or when memory runs out.
bool HACrmLocateRead(FILE *fp, HACrmNodeSet *names) noexcept;

// Adds the names of the nodes not "lost" from the "crm_node --list" lines read
// from fp to *nodes: each line trimmed, then three fields at single blanks (id,
// name, state), both name and state non-empty; other lines are skipped. The
// names are taken as they stand, with no host-name check. False on a read
// error or when memory runs out.
bool HACrmMemberListRead(FILE *fp, HACrmNodeSet *nodes) noexcept;

// Runs path with args (argv[0] is path, at most 15 arguments), standard
// streams on /dev/null, and waits: the exit status, or -1.
int HACrmExec(const char *path, std::initializer_list<const char *> args) noexcept;

// The node's host name (HANodeHostGet) when it passes HAHostNameCheck: 1, else
// 0 (host emptied; a refused name is logged under "libcrm").
int HACrmHostGet(HANodeType node, char host[HA_HOSTNAME_LEN]) noexcept;

// The crm-operation lock for the scope, taken with 10 retries; work goes on
// without it when it cannot be had.
class HACrmOperationLock {
public:
	HACrmOperationLock() noexcept : held_(HAResourceLock(&fp_, HA_RESOURCE_LOCK_CRM_OPERATION, 10) == 0) {}
	~HACrmOperationLock()
	{
		if (fp_)
			HAResourceUnlock(&fp_);
	}
	HACrmOperationLock(const HACrmOperationLock &) = delete;
	HACrmOperationLock &operator=(const HACrmOperationLock &) = delete;
	bool held() const { return held_; }

private:
	FILE *fp_ = nullptr;
	bool held_;
};

#endif
