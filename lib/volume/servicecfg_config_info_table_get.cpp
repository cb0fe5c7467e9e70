/*
 * Holds the static table that maps each info type to its JSON key, the object holding that key,
 * and the file a set writes. Readers walk the table until the sentinel row's null key.
 */
#include "quorsdk/servicecfg.h"

namespace {

// Only "custom" belongs to the run-time file; the other keys go to the override file. "volume" and
// "share" sit under "required_resource", and "upstart" and "sysv" sit under "init_job_map".
const ServiceCfgInfoEntry kInfoTable[] = {
	{SERVICE_CFG_INFO_VOLUME, "volume", "required_resource", SERVICE_CFG_TYPE_OVERRIDE},
	{SERVICE_CFG_INFO_SHARE, "share", "required_resource", SERVICE_CFG_TYPE_OVERRIDE},
	{SERVICE_CFG_INFO_CUSTOM, "custom", nullptr, SERVICE_CFG_TYPE_RUNTIME},
	{SERVICE_CFG_INFO_UPSTART, "upstart", "init_job_map", SERVICE_CFG_TYPE_OVERRIDE},
	{SERVICE_CFG_INFO_SYSV, "sysv", "init_job_map", SERVICE_CFG_TYPE_OVERRIDE},
	{SERVICE_CFG_INFO_REQUIRED_SERVICE, "required_quorservice", nullptr, SERVICE_CFG_TYPE_OVERRIDE},
	{SERVICE_CFG_INFO_CONFLICT_SERVICE, "conflict_quorservice", nullptr, SERVICE_CFG_TYPE_OVERRIDE},
	{SERVICE_CFG_INFO_FIREWALL_SECTION, "firewall_section_map", nullptr, SERVICE_CFG_TYPE_OVERRIDE},
	{SERVICE_CFG_INFO_REQUEST_SERVICE, "request_service", nullptr, SERVICE_CFG_TYPE_OVERRIDE},
	{0, nullptr, nullptr, 0},
};

} // namespace

extern "C" const ServiceCfgInfoEntry *QUORServiceCfgConfigInfoTableGet(void)
{
	return kInfoTable;
}
