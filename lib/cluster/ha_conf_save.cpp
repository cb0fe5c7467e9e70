#include <cerrno>
#include <cstring>

#include "ha_conf_internal.h"
#include "ha_conf_record_internal.h"
#include "ha_internal.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "raii.h"

namespace {

// Puts the field's text (at most its size, terminated or not) under key.
bool Put(SzHash **table, const HAConf *conf, HAConfType type, int index, const char *key)
{
	const char *field = HAConfFieldOf(conf, type, index);
	const size_t size = kHAConfFields[type].size;
	char value[HA_CONF_VALUE_MAX];
	const size_t n = strnlen(field, size);
	memcpy(value, field, n);
	value[n] = '\0';
	if (QLIBCSzHashSetValue(table, key, value) < 0) {
		HA_LOG(ERROR, "conf", "Failed to set hash, key: %s, value: %s", key, value);
		return false;
	}
	return true;
}

} // namespace

extern "C" int HAConfSave(const HAConf *conf)
{
	qlibc::UniqueSzHash table(QLIBCSzHashAlloc(HA_CONF_VALUE_MAX));
	if (!table) {
		HA_LOG(ERROR, "conf", "Failed to alloc");
		return -1;
	}
	if (!conf) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	SzHash *t = table.release();
	bool ok = true;
	// corosync_key stays as the file has it.
	for (HAConfType type = 0; ok && type < HA_CONF_HA_IF; ++type) {
		if (type != HA_CONF_COROSYNC_KEY)
			ok = Put(&t, conf, type, 0, kHAConfKeyNames[type]);
	}
	for (HAConfType type = HA_CONF_HA_IF; ok && type <= HA_CONF_MAC1; ++type) {
		for (int i = 0; ok && i < HA_CONF_INDEX_COUNT; ++i) {
			char key[HA_CONF_KEY_MAX];
			snprintf(key, sizeof(key), "%s%d", kHAConfKeyNames[type], i);
			ok = Put(&t, conf, type, i, key);
		}
	}
	table.reset(t);
	if (!ok)
		return -1;
	// Keys replaced where they stand, missing ones appended, other lines kept;
	// the file is replaced whole by a rename.
	if (QLIBCFileSetKeys(HA_CONF_PATH, table.get(), nullptr, HA_CONF_LINE_FORMAT) <= 0) {
		HA_LOG(ERROR, "conf", "Failed to set keys to ha.conf");
		return -1;
	}
	return 0;
}
