/*
 * Checks a base service file against a fixed rule table. Each rule names a key, the object it sits
 * in (the top level or a named child), the JSON type it must have and whether it is required.
 * CheckRules walks the table in order and stops at the first failure, so only that failure is
 * logged. QUORServiceCfgValidate reads and parses the file itself, so it checks what is on disk
 * rather than any object already in memory.
 */
#include <cerrno>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "servicecfg_internal.h"

namespace {

// One rule: a missing key or parent fails only when required is set, while a present value of the
// wrong type always fails.
struct ValidateRule {
	const char *key;
	const char *parent; // nullptr: the top level
	json_type type;
	bool required;
};

// init_job_map is listed before upstart, so a file without init_job_map is reported as a missing
// key and never reaches the missing-parent case for upstart.
const ValidateRule kRules[] = {
	{"service_name", nullptr, json_type_string, false},
	{"user_controllable", nullptr, json_type_string, false},
	{"support_one_click_enable", nullptr, json_type_string, false},
	{"auto_start", nullptr, json_type_string, true},
	{"volume", "required_resource", json_type_array, false},
	{"share", "required_resource", json_type_array, false},
	{"custom", "required_resource", json_type_array, false},
	{"init_job_map", nullptr, json_type_object, true},
	{"upstart", "init_job_map", json_type_array, true},
	{"sysv", "init_job_map", json_type_array, false},
	{"required_quorservice", nullptr, json_type_array, false},
	{"conflict_quorservice", nullptr, json_type_array, false},
	{"firewall_section_map", nullptr, json_type_array, false},
	{"status_hook", nullptr, json_type_string, false},
	{"start_hook", nullptr, json_type_string, false},
	{"stop_hook", nullptr, json_type_string, false},
	{"restart_hook", nullptr, json_type_string, false},
	{"reload_hook", nullptr, json_type_string, false},
	{"display_name", nullptr, json_type_string, false},
	{"skip_bootup_check", nullptr, json_type_string, false},
	{"request_service", nullptr, json_type_array, false},
	{"set_start_on_bootup", nullptr, json_type_string, false},
	{"set_stop_on_bootup", nullptr, json_type_string, false},
};

// Logs why the first failing rule fails and returns false; true when all pass.
bool CheckRules(json_object *root)
{
	for (const auto &r : kRules) {
		json_object *parent = root;
		// parent starts at root and is replaced only for rules that name a child object.
		if (r.parent && !json_object_object_get_ex(root, r.parent, &parent)) {
			if (!r.required)
				continue;
			QLOG(LOG_ERR, "required object [%s] is not exist", r.parent);
			return false;
		}
		// A parent that exists but is not an object fails even an optional rule: a string
		// required_resource rejects the file at the volume rule.
		if (!json_object_is_type(parent, json_type_object)) {
			// The root has no name of its own.
			QLOG(LOG_ERR, "[%s] is not a json type object", r.parent ? r.parent : "root");
			return false;
		}
		json_object *value = nullptr;
		if (!json_object_object_get_ex(parent, r.key, &value)) {
			if (!r.required)
				continue;
			QLOG(LOG_ERR, "required key [%s] not exist", r.key);
			return false;
		}
		if (!json_object_is_type(value, r.type)) {
			QLOG(LOG_ERR, "[%s] json type is not correct", r.key);
			return false;
		}
		// Every array rule, required or not, rejects an empty array: "volume": [] under
		// required_resource fails.
		if (r.type == json_type_array && json_object_array_length(value) == 0) {
			QLOG(LOG_ERR, "[%s] json array is empty", r.key);
			return false;
		}
	}
	return true;
}

} // namespace

extern "C" int QUORServiceCfgValidate(const char *path)
{
	if (!path) {
		QLOG(LOG_ERR, "Bad Parameters.");
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	// A missing file records a not-exist error and other access failures a syscall error, both
	// before any parsing.
	if (access(path, R_OK) != 0) {
		QLIBC_ERR_RECORD(errno == ENOENT ? QLIBC_ERR_NOT_EXIST : QLIBC_ERR_SYSCALL);
		return -1;
	}
	quorsdk::UniqueJson root(json_object_from_file(path));
	if (!root) {
		QLOG(LOG_ERR, "[%s] is not a json format file.", path);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_FORMAT);
		return -1;
	}
	if (!CheckRules(root.get())) {
		QLOG(LOG_ERR, "[%s] CheckFromat failed", path);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_FORMAT);
		return -1;
	}
	return 0;
}
