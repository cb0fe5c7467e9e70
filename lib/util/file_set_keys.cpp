#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/str.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "raii.h"

namespace {

enum class LineResult { Failed, Copied, Dropped, Replaced, NotListed };

// One line of the file (n bytes): copied when it is a comment or holds no key,
// dropped when its key is in remove, replaced when it is in set. A found key
// leaves its table, so only the first line of a key is touched. A line whose key
// is in neither table is left to the caller. probe is the working copy.
LineResult MoveLine(const char *line, size_t n, qlibc::kv::LineCopy &probe, SzHash *set, SzHash *remove,
		    const char *format, FILE *out)
{
	if (!probe.Assign(line, n)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return LineResult::Failed;
	}
	char *text = probe.Data();
	QLIBCStrTrimSpace(text, nullptr);
	bool comment = text[0] == '#' || text[0] == ';';
	char *key = text + strspn(text, "=");
	key[strcspn(key, "=")] = '\0';
	QLIBCStrTrimSpace(key, nullptr);
	if (comment || !key[0]) {
		if (!qlibc::kv::WriteLine(out, line, n)) {
			QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
			return LineResult::Failed;
		}
		return LineResult::Copied;
	}
	if (remove && QLIBCSzHashFind(remove, key) >= 0) {
		if (!QLIBCSzHashRemoveKey(remove, key)) {
			QLOG(LOG_ERR, "QLIBCSzHashRemoveKey() szKey=%s", key);
			return LineResult::Failed;
		}
		return LineResult::Dropped;
	}
	if (const char *value = QLIBCSzHashGetValue(set, key)) {
		if (fprintf(out, format, key, value) < 0) {
			QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
			return LineResult::Failed;
		}
		if (!QLIBCSzHashRemoveKey(set, key)) {
			QLOG(LOG_ERR, "QLIBCSzHashRemoveKey() szKey=%s", key);
			return LineResult::Failed;
		}
		return LineResult::Replaced;
	}
	return LineResult::NotListed;
}

} // namespace

extern "C" int QLIBCFileSetKeys(const char *path, SzHash *set, SzHash *remove, const char *format)
{
	using namespace qlibc::kv;
	if (!path || !set || TableHasLineBreak(set)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (!format)
		format = kDefaultFormat;

	qlibc::UniqueFile in;
	struct stat st = {};
	if (int code = OpenForRewrite(path, in, st)) {
		QLIBC_ERR_RECORD(code);
		return -1;
	}
	if (!in) {
		st.st_uid = getuid();
		st.st_gid = getgid();
		st.st_mode = 0644;
	}

	TempFile tmp(path);
	if (!tmp.Create() || !tmp.Open()) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	FILE *out = tmp.Stream();

	int count = 0;
	TailTracker tail;
	if (in) {
		LineReader reader(in.get());
		LineCopy probe;
		while (reader.Next()) {
			const char *line = reader.Data();
			const size_t n = reader.Size();
			tail.Saw(line, n);
			LineResult r = MoveLine(line, n, probe, set, remove, format, out);
			if (r == LineResult::Failed) {
				QLOG(LOG_ERR, "QLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", line, format);
				return -1;
			}
			// A line whose key is listed nowhere is copied without that log line on failure.
			if (r == LineResult::NotListed && !WriteLine(out, line, n)) {
				QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
				return -1;
			}
			if (r == LineResult::Dropped || r == LineResult::Replaced)
				++count;
		}
		if (reader.Failed()) {
			QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
			return -1;
		}
	}

	if (set->count > 0) {
		UniqueSzList keys(QLIBCSzListAlloc(1024));
		if (!keys) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
			return -1;
		}
		SzList *list = keys.release();
		int n = QLIBCSzHashEnumKey(set, &list);
		keys.reset(list);
		if (n < 0) {
			QLOG(LOG_ERR, "QLIBCSzHashEnumKey() failed!");
			return -1;
		}
		bool first = true;
		for (int i = 0; i < keys->count; ++i) {
			const char *key = QLIBCSzListGet(keys.get(), i);
			if (!key || !*key)
				continue;
			const char *value = QLIBCSzHashGetValue(set, key);
			if (!value)
				continue;
			if ((first && tail.NeedsBreak() && fputc('\n', out) == EOF) || fprintf(out, format, key, value) < 0) {
				QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
				return -1;
			}
			first = false;
			++count;
		}
	}

	if (!tmp.Finish(st.st_uid, st.st_gid, st.st_mode)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		return -1;
	}
	if (!tmp.Commit()) {
		int err = errno;
		QLOG(LOG_ERR, "file set keys rename fail %d [%m]", err);
		QLIBC_ERR_RECORD(QLIBC_ERR_RENAME);
		return -1;
	}
	return count;
}
