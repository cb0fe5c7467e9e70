/*
 * 1 when the resource runs on any node, as HACrmResourceIsOnNode answers with no node.
 */
#include "quorha/ha_crm.h"

extern "C" int HACrmResourceIsRunning(const char *resource)
{
	return HACrmResourceIsOnNode(nullptr, resource);
}
