#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "raii.h"

namespace {

// Cuts line (n bytes, NUL after them) down to the key as the line spells it,
// spacing kept: up to the "=" that ends the key (the second one when the line
// starts with "="), or the whole line without its line break for a bare key.
void CutToKeyText(char *line, size_t n)
{
	size_t from = n > 0 && line[0] == '=' ? 1 : 0;
	if (char *eq = static_cast<char *>(memchr(line + from, '=', n - from))) {
		*eq = '\0';
		return;
	}
	while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
		--n;
	line[n] = '\0';
}

// A file that is not there yet: created without following a link planted at
// path; removed again when it could not be written whole.
int CreateWithPair(const char *path, const char *key, const char *value, const char *format)
{
	using namespace qlibc::kv;
	qlibc::UniqueFd fd(CreateNew(path));
	if (!fd) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	qlibc::UniqueFile fp;
	if (!AdoptStream(fd, fp)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		unlink(path);
		return -1;
	}
	bool ok = fprintf(fp.get(), format, key, value) >= 0 && fflush(fp.get()) == 0 && fsync(fileno(fp.get())) == 0;
	ok = fclose(fp.release()) == 0 && ok;
	if (!ok) {
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		unlink(path);
		return -1;
	}
	return 1;
}

} // namespace

extern "C" int QLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format)
{
	using namespace qlibc::kv;
	if (!path || !key || !value || HasLineBreak(key) || HasLineBreak(value)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (!format)
		format = kDefaultFormat;

	qlibc::UniqueFile in;
	struct stat st;
	if (int code = OpenForRewrite(path, in, st)) {
		QLIBC_ERR_RECORD(code);
		return -1;
	}
	if (!in)
		return CreateWithPair(path, key, value, format);

	TempFile tmp(path);
	if (!tmp.Create() || !tmp.Open()) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	FILE *out = tmp.Stream();

	LineReader reader(in.get());
	LineCopy probe;
	TailTracker tail;
	bool replaced = false;
	while (reader.Next()) {
		char *line = reader.Data();
		const size_t n = reader.Size();
		tail.Saw(line, n);
		if (!probe.Assign(line, n)) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
			return -1;
		}
		if (!QLIBCFileLineKeyMatch(probe.Data(), key)) {
			if (!WriteLine(out, line, n)) {
				QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
				return -1;
			}
			continue;
		}
		// Later lines of the same key would only shadow or confuse the new value.
		if (replaced)
			continue;
		CutToKeyText(line, n);
		if (fprintf(out, format, line, value) < 0) {
			QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
			return -1;
		}
		replaced = true;
	}
	if (reader.Failed()) {
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		return -1;
	}
	if (!replaced) {
		if ((tail.NeedsBreak() && fputc('\n', out) == EOF) || fprintf(out, format, key, value) < 0) {
			QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
			return -1;
		}
	}
	if (!tmp.Finish(st.st_uid, st.st_gid, st.st_mode)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		return -1;
	}
	if (!tmp.Commit()) {
		QLIBC_ERR_RECORD(QLIBC_ERR_RENAME);
		return -1;
	}
	return 1;
}
