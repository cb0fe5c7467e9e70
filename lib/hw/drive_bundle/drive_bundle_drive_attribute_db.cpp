#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <json-c/json.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "../../util/raii.h"
#include "drive_bundle_internal.h"
#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "qlibc/str.h"
#include "qlibc/trust.h"
#include "quorhw/disk.h"
#include "quorhw/disk_attr.h"
#include "quorhw/drive_bundle.h"

namespace {

using quorhw::drive_bundle::UniqueJson;

constexpr int kModelLen = 64;

// A database file's bytes as read and the object they hold.
struct Db {
	qlibc::UniqueMalloc<char> text;
	size_t size = 0;
	UniqueJson root;
};

// The installed database opened for reading, or -1.
int OpenInstalled()
{
	return open(SZF_DRIVE_ATTRIBUTE_DB, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The database read from fd (closed here), or false. Anything but a regular
// file, a file over the size limit, one that changes size while read or that
// is not one whole object counts as malformed; so does one that cannot be held
// in memory.
bool LoadDb(int raw, Db *db)
{
	qlibc::UniqueFd fd(raw);
	if (!fd)
		return false;
	struct stat st;
	if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > QUOR_DRIVE_ATTRIBUTE_DB_MAX_SIZE)
		return false;
	// One byte more than fstat gave tells a file that grew since.
	const size_t capacity = static_cast<size_t>(st.st_size) + 1;
	db->text.reset(static_cast<char *>(malloc(capacity)));
	if (!db->text)
		return false;
	size_t size = 0;
	while (size < capacity) {
		int n = QLIBCProcRead(fd.get(), db->text.get() + size, static_cast<int>(capacity - size));
		if (n < 0)
			return false;
		if (n == 0)
			break;
		size += static_cast<size_t>(n);
	}
	if (size == capacity)
		return false;
	db->size = size;
	std::unique_ptr<json_tokener, decltype(&json_tokener_free)> tok(json_tokener_new(), json_tokener_free);
	if (!tok)
		return false;
	db->root.reset(json_tokener_parse_ex(tok.get(), db->text.get(), static_cast<int>(size)));
	if (!db->root || json_tokener_get_error(tok.get()) != json_tokener_success ||
	    !json_object_is_type(db->root.get(), json_type_object))
		return false;
	// Anything but blanks after the object is not a database either.
	for (size_t i = json_tokener_get_parse_end(tok.get()); i < size; ++i)
		if (!strchr(" \t\r\n", db->text.get()[i]))
			return false;
	return true;
}

// Writes the installed database's bytes to the /tmp copy, so that the copy
// reads exactly as the file did (a reprinted number may not), through a
// private file renamed into place: a short write never replaces a good copy
// and no planted link is followed.
bool WriteCopy(const char *text, size_t len)
{
	char tmp[] = SZF_DRIVE_ATTRIBUTE_DB_TMP ".XXXXXX";
	int raw = mkostemp(tmp, O_CLOEXEC);
	if (raw < 0)
		return false;
	qlibc::UniqueFd fd(raw);
	bool ok = fchmod(fd.get(), 0644) == 0;
	for (size_t done = 0; ok && done < len;) {
		size_t chunk = len - done > (1u << 20) ? (1u << 20) : len - done;
		int n = QLIBCProcWrite(fd.get(), text + done, static_cast<int>(chunk));
		if (n <= 0)
			ok = false;
		else
			done += static_cast<size_t>(n);
	}
	if (close(fd.release()) != 0)
		ok = false;
	if (ok && rename(tmp, SZF_DRIVE_ATTRIBUTE_DB_TMP) != 0)
		ok = false;
	if (!ok)
		unlink(tmp);
	return ok;
}

// The disk's model as the database keys it: the cached one, else sysfs's.
bool ModelGet(const char *disk, char *model, int len)
{
	int cached = QUORDiskGetAttrStrFromCache(disk, DISK_ATTR_CACHE_MODEL, model, len);
	if (cached < 0) {
		QLOG(LOG_ERR, "Failed to get model name for %s from cache", disk);
		return false;
	}
	if (cached == 1 && QUORLnxDiskModelGet(disk, model, len) != 0) {
		QLOG(LOG_ERR, "Failed to get model name for %s", disk);
		return false;
	}
	if (QLIBCStrTrimSpace(model, nullptr) <= 0) {
		QLOG(LOG_ERR, "Trim space error %s", model);
		return false;
	}
	return true;
}

UniqueJson DbLoad()
{
	Db db;
	// The /tmp copy may have been planted by anyone: a missing or untrusted one
	// is replaced from the installed database.
	int copy = QLIBCTrustFileOpenAt(AT_FDCWD, SZF_DRIVE_ATTRIBUTE_DB_TMP, O_RDONLY, 0);
	if (copy >= 0 || (errno != ENOENT && errno != EPERM)) {
		if (!LoadDb(copy, &db)) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
			QLOG(LOG_ERR, "Failed to load DB %s", SZF_DRIVE_ATTRIBUTE_DB_TMP);
			return nullptr;
		}
		return std::move(db.root);
	}
	if (!QLIBCFileIsRegular(SZF_DRIVE_ATTRIBUTE_DB)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_EXIST);
		QLOG(LOG_ERR, "%s not exits in cache and disk", SZ_DRIVE_ATTRIBUTE_DB_NAME);
		return nullptr;
	}
	if (!LoadDb(OpenInstalled(), &db)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		QLOG(LOG_ERR, "Failed to load DB %s", SZF_DRIVE_ATTRIBUTE_DB);
		return nullptr;
	}
	// The installed copy still answers when /tmp cannot take it.
	if (!WriteCopy(db.text.get(), db.size))
		QLOG(LOG_ERR, "Failed to write db to %s", SZF_DRIVE_ATTRIBUTE_DB_TMP);
	return std::move(db.root);
}

} // namespace

extern "C" struct json_object *QUORDriveAttributeDbGet(const char *szDiskPath)
{
	if (!szDiskPath) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	char model[kModelLen];
	if (!ModelGet(szDiskPath, model, sizeof(model)))
		return nullptr;
	UniqueJson db = DbLoad();
	if (!db)
		return nullptr;
	json_object *entry = nullptr;
	// An entry that is not an object describes nothing: as if absent.
	if (!json_object_object_get_ex(db.get(), model, &entry) || !json_object_is_type(entry, json_type_object)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_KEY_NOT_FOUND);
		return nullptr;
	}
	return json_object_get(entry);
}
