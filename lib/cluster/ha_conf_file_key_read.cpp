/*
 * Looks up one key in a key=value file. It builds a one-key list, lets the file reader fill a
 * hash, and copies the value into the caller's fixed buffer. It returns 1 on success and 0 on any
 * failure.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "quorha/ha_conf.h"
#include "raii.h"

extern "C" int HAConfFileKeyRead(const char *file, const char *key, char value[HA_CONF_VALUE_MAX])
{
	if (!file || !key || !value) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return 0;
	}
	qlibc::UniqueSzList keys(QLIBCSzListAlloc(1024));
	qlibc::UniqueSzHash table(QLIBCSzHashAlloc(1024));
	if (!keys || !table) {
		HA_LOG(ERROR, "conf", "%s", strerror(ENOMEM));
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return 0;
	}
	// The push and the reader take the pointer by address and may replace it. The guard gives it
	// up for the call and takes back whatever pointer results, so the result is freed on every
	// path.
	SzList *list = keys.release();
	int pushed = QLIBCSzListPush(&list, key);
	keys.reset(list);
	if (pushed < 0) {
		HA_LOG(ERROR, "conf", "Failed to push key into list");
		return 0;
	}
	SzHash *hash = table.release();
	int found = QLIBCFileGetKeys(file, keys.get(), &hash, "=");
	table.reset(hash);
	// A missing file and a missing key both read as absent.
	if (found != 1)
		return 0;
	const char *v = QLIBCSzHashGetValue(table.get(), key);
	if (!v) {
		HA_LOG(ERROR, "conf", "Failed to get value from hash");
		return 0;
	}
	if (HASnprintf(value, HA_CONF_VALUE_MAX, "%s", v) < 0) {
		HA_LOG(ERROR, "conf", "%s", strerror(ENOBUFS));
		return 0;
	}
	return 1;
}
