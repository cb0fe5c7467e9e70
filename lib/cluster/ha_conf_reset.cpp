/*
 * Resets ha.conf. When the default file is regular, CopyDefault replaces ha.conf with it.
 * Otherwise every key already in ha.conf stays, and its value is emptied through a hash table,
 * then written back.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ha_conf_internal.h"
#include "ha_internal.h"
#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "raii.h"

namespace {

// The package default replaces ha.conf through a temporary file beside it, on
// disk before the rename, so that ha.conf is either the old file or the whole
// default; an existing ha.conf keeps its owner and mode.
bool CopyDefault()
{
	using namespace qlibc::kv;
	// O_NONBLOCK keeps the open from hanging on a FIFO placed at the default's path; the S_ISREG
	// check then refuses anything that is not a regular file.
	qlibc::UniqueFd src(open(HA_CONF_DEFAULT_PATH, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	struct stat srcSt;
	if (!src || fstat(src.get(), &srcSt) != 0 || !S_ISREG(srcSt.st_mode))
		return false;
	qlibc::UniqueFile old;
	struct stat st = {};
	if (OpenForRewrite(HA_CONF_PATH, old, st) != 0)
		return false;
	// When no ha.conf exists, the new file is owned by the calling user and takes the default's
	// permission bits.
	if (!old) {
		st.st_uid = getuid();
		st.st_gid = getgid();
		st.st_mode = srcSt.st_mode & 0777;
	}
	// Only the old file's stat is needed from here on, so it is closed before the temporary file
	// is made.
	old.reset();

	TempFile tmp(HA_CONF_PATH);
	if (!tmp.Create() || !tmp.Open())
		return false;
	char buf[8192];
	for (;;) {
		ssize_t n = read(src.get(), buf, sizeof(buf));
		// An interrupted read is retried, a failed one gives up, and 0 bytes means the whole
		// default was copied.
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0)
			break;
		if (!WriteLine(tmp.Stream(), buf, static_cast<size_t>(n)))
			return false;
	}
	// The owner and mode kept in st go to the temporary file before Commit; if either step fails,
	// ha.conf stays as it was.
	return tmp.Finish(st.st_uid, st.st_gid, st.st_mode) && tmp.Commit();
}

} // namespace

extern "C" int HAConfReset(void)
{
	if (QLIBCFileIsRegular(HA_CONF_DEFAULT_PATH)) {
		if (!CopyDefault()) {
			HA_LOG(ERROR, "conf", "Failed to copy ha.conf.");
			return -1;
		}
		return 0;
	}
	qlibc::UniqueSzHash table(QLIBCSzHashAlloc(HA_CONF_VALUE_MAX));
	qlibc::UniqueSzList keys(QLIBCSzListAlloc(HA_CONF_VALUE_MAX));
	if (!table || !keys) {
		HA_LOG(ERROR, "conf", "Failed to alloc.");
		return -1;
	}
	// The qlibc calls take the table by address and may move it, so the guard lets go of it and
	// takes back whatever pointer comes out.
	SzHash *t = table.release();
	int r = QLIBCFileGetPair(HA_CONF_PATH, &t);
	table.reset(t);
	if (r == -1) {
		HA_LOG(ERROR, "conf", "Failed to get pair.");
		return -1;
	}
	SzList *l = keys.release();
	r = QLIBCSzHashEnumKey(table.get(), &l);
	keys.reset(l);
	if (r == -1) {
		HA_LOG(ERROR, "conf", "Failed to enum key.");
		return -1;
	}
	// Every key stays, with an empty value.
	t = table.release();
	for (int i = 0; i < keys->count; ++i) {
		const char *key = QLIBCSzListGet(keys.get(), i);
		// A null entry is skipped; a failed set is logged, and the remaining keys are still
		// emptied.
		if (key && QLIBCSzHashSetValue(&t, key, "") < 0)
			HA_LOG(ERROR, "conf", "Failed to set hash key(%s) for empty string value.", key);
	}
	table.reset(t);
	// A result below 1 counts as failure.
	if (QLIBCFileSetKeys(HA_CONF_PATH, table.get(), nullptr, HA_CONF_LINE_FORMAT) < 1) {
		HA_LOG(ERROR, "conf", "Failed to set keys to ha.conf");
		return -1;
	}
	return 0;
}
