#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "ha_internal.h"
#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "quorha/ha_bind.h"

extern "C" int HAFilePopFirstLine(const char *path, char *line, int len)
{
	using namespace qlibc::kv;
	if (!path || !line || len <= 0) {
		HA_LOG(ERROR, "util", "%s", strerror(EINVAL));
		return -1;
	}
	// Only a regular file, never through a link: the rename below replaces the name.
	qlibc::UniqueFile in;
	struct stat st = {};
	if (OpenForRewrite(path, in, st) != 0 || !in)
		return -1;

	// The file is replaced whole by a rename, with its owner and mode, so that a
	// reader never sees half of it.
	TempFile tmp(path);
	if (!tmp.Create() || !tmp.Open()) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	LineReader reader(in.get());
	LineCopy first;
	bool hasFirst = false;
	if (reader.Next()) {
		if (!first.Assign(reader.Data(), reader.Size())) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
			return -1;
		}
		hasFirst = true;
		while (reader.Next()) {
			if (!WriteLine(tmp.Stream(), reader.Data(), reader.Size())) {
				QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
				return -1;
			}
		}
	}
	if (reader.Failed()) {
		QLIBC_ERR_RECORD(QLIBC_ERR_READ);
		return -1;
	}
	if (!tmp.Finish(st.st_uid, st.st_gid, st.st_mode)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		return -1;
	}
	if (!tmp.Commit()) {
		QLIBC_ERR_RECORD(QLIBC_ERR_RENAME);
		return -1;
	}
	if (hasFirst)
		snprintf(line, static_cast<size_t>(len), "%s", first.Data());
	return 0;
}
