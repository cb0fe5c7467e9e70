// Pre-hook: the passive node takes this node's page-table-isolation
// (Spectre and Meltdown mitigation) setting before the upgrade.
#include <cstdlib>
#include <json-c/json.h>
#include <memory>
#include <string>

#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "quorha/ha_running.h"
#include "quorha/ha_status.h"
#include "updater.h"
#include "updater_cluster_internal.h"

namespace {

constexpr const char *kWebApiTool = "/usr/quor/bin/quorwebapi";
// The setting's reply is a few dozen bytes; a longer one is not the tool's.
constexpr size_t kReplyMax = 64 * 1024;

struct JsonPut {
	void operator()(json_object *obj) const { json_object_put(obj); }
};

// 1 enabled, 0 disabled, -1 no boolean where the reply should hold it.
int MitigationOf(const char *text)
{
	std::unique_ptr<json_object, JsonPut> root(json_tokener_parse(text));
	json_object *data = nullptr, *value = nullptr;
	if (!root || !json_object_is_type(root.get(), json_type_object) ||
	    !json_object_object_get_ex(root.get(), "data", &data) || !json_object_is_type(data, json_type_object) ||
	    !json_object_object_get_ex(data, "enable_spectre_meltdown_mitigation", &value) ||
	    !json_object_is_type(value, json_type_boolean))
		return -1;
	return json_object_get_boolean(value) ? 1 : 0;
}

// The local setting: 1 enabled, 0 disabled, -1 failed (logged). The tool is
// a child under a deadline: one that never answers must not hold the upgrade.
int LocalSetting()
{
	const char *const argv[] = {kWebApiTool, "--exec", "api=QUOR.Core.Hardware.SpectreMeltdown", "method=get",
				    "version=1", nullptr};
	std::string text(kReplyMax, '\0');
	if (UPDTHAReadChild(argv, UPDT_HA_TOOL_SECONDS, UPDT_HA_READ_ALL, text.data(), text.size()) ==
	    UPDT_HA_CHILD_EXPIRED) {
		QLOG(LOG_ERR, "Failed to get KPTI setting");
		return -1;
	}
	int enabled = MitigationOf(text.c_str());
	if (enabled < 0)
		QLOG(LOG_ERR, "Failed to check KPTI resposne");
	return enabled;
}

} // namespace

extern "C" int UPDTSyncKPTISetting(void)
{
	if (HAIsRunning() == 0)
		return 0;
	int role = UPDTHAActiveRole();
	if (role <= 0)
		return role;
	QLOG(LOG_ERR, "Start synchronizing KPTI setting");
	// -1 (no answer) still tries: only a cluster known to lack a passive node is skipped.
	if (HAIsPassiveExist() == 0) {
		QLOG(LOG_ERR, "Cluster without passive server, skip synchronizing KPTI setting");
		return 0;
	}
	if (QLIBCFileCheckKeyValue("/etc.defaults/quorinfo.conf", "support_spectre_meltdown_mitigation", "yes", 0) != 1) {
		QLOG(LOG_ERR, "Do not support KPTI");
		return 0;
	}
	QLOG(LOG_ERR, "Retrieving KPTI setting");
	int enabled = LocalSetting();
	if (enabled < 0) {
		QLOG(LOG_ERR, "Failed to get local KPTI setting");
		return -1;
	}
	QLOG(LOG_ERR, "KPTI setting: %s", enabled ? "enabled" : "disabled");
	QLOG(LOG_ERR, "Setting remote KPTI");
	if (UPDTHARemoteWebAPI(enabled) == 1) {
		QLOG(LOG_ERR, "Succeeded in synchronizing KPTI setting");
		return 0;
	}
	QLOG(LOG_ERR, "Failed to set remote KPTI");
	return -1;
}
