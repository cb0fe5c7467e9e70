/*
 * Answers whether a card supports a kind of use on this host's model, from a run-time file of
 * card_kind keys. When that file is missing, it is built from the defaults file. Each section
 * there becomes a key whose value is the model's entry, or no, and the table is written whole. The
 * answer is 1 for yes in any case, 0 for any other value, and -1 on any failure.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../util/raii.h"
#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/str.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "quorhw/ebox.h"
#include "quorhw/m2card.h"

namespace {

// This is the size of model names, keys and values alike; a longer key is refused rather than cut.
constexpr int kValueLen = 32;

// Writes the table as the whole file through a temporary file beside it, so
// that a reader never sees it half written.
bool WritePairs(SzHash *pairs)
{
	char tmp[] = SZF_ADAPTER_CARDS_CONF ".XXXXXX";
	qlibc::UniqueFd fd(mkstemp(tmp));
	if (!fd)
		return false;
	// mkstemp creates the file 0600; it is widened to 0644 before the file takes the real name.
	bool ok = fchmod(fd.get(), 0644) == 0;
	// The descriptor is closed before the library writes the file by its name.
	fd.reset();
	// rename replaces the target in one step; on any failure the temporary file is removed
	// instead.
	ok = ok && QLIBCFileSetPair(tmp, pairs, QLIBC_KV_FORMAT_DEFAULT) == 0 && rename(tmp, SZF_ADAPTER_CARDS_CONF) == 0;
	if (!ok)
		unlink(tmp);
	return ok;
}

// This host's answer for every card and kind of the defaults file.
bool BuildRunFile(const char *model)
{
	qlibc::UniqueSzHash pairs(QLIBCSzHashAlloc(1024));
	if (!pairs) {
		QLOG(LOG_ERR, "failed to alloc hash, " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		return false;
	}
	qlibc::UniqueSzList sections(QLIBCSzListAlloc(1024));
	if (!sections) {
		QLOG(LOG_ERR, "failed to alloc list, " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		return false;
	}
	// The library may replace the list pointer, so the list goes in raw and the holder takes back
	// whatever comes out, freeing it either way.
	SzList *list = sections.release();
	int count = QLIBCFileEnumSection(SZF_ADAPTER_CARDS_CONF_DEFAULT, &list);
	sections.reset(list);
	if (count < 1) {
		QLOG(LOG_ERR, "did not get any section, " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		return false;
	}
	for (int i = 0; i < sections->count; ++i) {
		const char *section = QLIBCSzListGet(sections.get(), i);
		char value[kValueLen];
		// No answer for this host counts as unsupported.
		if (QLIBCFileGetSectionValue(SZF_ADAPTER_CARDS_CONF_DEFAULT, section, model, value, sizeof(value)) != 0)
			snprintf(value, sizeof(value), "no");
		// The same hand-over as for the list: the table may be replaced when a value is set.
		SzHash *table = pairs.release();
		int set = QLIBCSzHashSetValue(&table, section, value);
		pairs.reset(table);
		if (set < 0) {
			QLOG(LOG_ERR, "failed to set key-value pair %s-%s", section, value);
			return false;
		}
	}
	if (!WritePairs(pairs.get())) {
		QLOG(LOG_ERR, "failed to set pairs to %s", SZF_ADAPTER_CARDS_CONF);
		return false;
	}
	return true;
}

} // namespace

extern "C" int QUORExternalAdapterCardConf(const char *szCard, const char *szKind)
{
	if (!szCard || !szKind) {
		QLOG(LOG_ERR, "device path should not be NULL");
		return -1;
	}
	// A card name holding a slash is refused before any file is touched.
	if (strchr(szCard, '/')) {
		QLOG(LOG_ERR, "Bad Parameters");
		return -1;
	}
	char model[kValueLen];
	if (QUORHwVersionGet(model, sizeof(model)) != 0) {
		QLOG(LOG_ERR, "Failed to get model name");
		return -1;
	}
	// Surrounding blanks and line ends are trimmed before the model is used as a key.
	if (QLIBCStrTrim(model, nullptr, " \t\r\n") < 0) {
		QLOG(LOG_ERR, "Failed to strip model name [%s]", model);
		return -1;
	}
	// A run file that is already present is used as it is; it is not rebuilt from the defaults.
	if (!QLIBCFileIsRegular(SZF_ADAPTER_CARDS_CONF)) {
		if (!QLIBCFileIsRegular(SZF_ADAPTER_CARDS_CONF_DEFAULT)) {
			QLOG(LOG_ERR, "%s does not exist!", SZF_ADAPTER_CARDS_CONF_DEFAULT);
			return -1;
		}
		if (!BuildRunFile(model)) {
			QLOG(LOG_ERR, "failed to generate supported list conf");
			return -1;
		}
	}
	char key[kValueLen];
	char value[kValueLen];
	int n = snprintf(key, sizeof(key), "%s_%s", szCard, szKind);
	// A key that does not fit is not looked up cut short.
	if (n < 0 || static_cast<size_t>(n) >= sizeof(key) ||
	    QLIBCFileGetKeyValue(SZF_ADAPTER_CARDS_CONF, key, value, sizeof(value), 0) < 1) {
		QLOG(LOG_ERR, "failed to get %s value of %s in %s", szKind, szCard, SZF_ADAPTER_CARDS_CONF);
		return -1;
	}
	return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
