#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/trust.h"
#include "raii.h"
#include "updater.h"

char gszUpgradeVolume[32] = "/volume1";
char gszUpdaterDir[256] = "";
int gIsNetworkInstall = 0;
int gSupportEmmcBoot = 0;
int gIsGroupUpdate = 0;
char gszLanguage[8] = "enu";
char gszProgramPath[1024] = "";
char gszRunOptions[256] = "";

namespace {

constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetrySleepUs = 337;

// The status files lie in world-writable /tmp: only root's own file with one
// name, closed to others, is written (the trust rule of qlibc/trust.h).
// Anything else may have been planted there: a link or a second hard link would
// have root write into another file, a FIFO would hang the run, and a user's
// file would be read by the upgrade service as if it were the driver's. The
// names are the run's own, so whatever else holds one is removed and root's own
// file made in its place; a tree, which may hold what its owner could not
// remove, is moved aside whole instead, so that no record of the run is lost.
int OpenOwnStatusFile(const char *path)
{
	return QLIBCTrustFileClaimAt(AT_FDCWD, path, O_RDWR, 0644);
}

FILE *OpenStatusFile(const char *path)
{
	int fd = OpenOwnStatusFile(path);
	if (fd < 0)
		return nullptr;
	FILE *fp = fdopen(fd, "r+");
	if (!fp)
		close(fd);
	return fp;
}

bool TryLock(int fd, int retry)
{
	if (flock(fd, LOCK_EX | LOCK_NB) == 0)
		return true;
	if (!retry)
		return false;
	for (int i = 0; i < kLockRetries; ++i) {
		usleep(kLockRetrySleepUs);
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			return true;
	}
	return false;
}

} // namespace

extern "C" void UPDTDropPlantedStatusFiles(void)
{
	// A run that ends before it writes one of them must not leave the upgrade
	// service a text someone else put there.
	QLIBCTrustFileFreeAt(AT_FDCWD, UPDT_SZF_PROGRESS);
	QLIBCTrustFileFreeAt(AT_FDCWD, UPDT_SZF_MESSAGE);
}

extern "C" int UPDTWriteFileLocked(const char *path, const char *text, int retry)
{
	FILE *fp = OpenStatusFile(path);
	if (!fp)
		return -1;
	int fd = fileno(fp);
	if (!TryLock(fd, retry)) {
		fclose(fp);
		return -2;
	}
	int ret = 0;
	// Flushed while still locked, so a reader never sees half a record and a
	// failed write is not reported as success.
	if (fputs(text, fp) < 0 || fflush(fp) != 0)
		ret = -3;
	flock(fd, LOCK_UN);
	fclose(fp);
	return ret;
}

extern "C" int UPDTSetProgress(int letter, int value)
{
	if (value > 100)
		value = 100;
	// The record is at most 15 characters, as the readers expect.
	char record[32];
	snprintf(record, sizeof(record), "%c:%d:      ", letter, value);
	record[15] = '\0';
	return UPDTWriteFileLocked(UPDT_SZF_PROGRESS, record, 1);
}

extern "C" int UPDTSetMessage(const char *key, const char *value)
{
	char line[1024];
	snprintf(line, sizeof(line), "%s=\"%s\"", key, value);
	return UPDTWriteFileLocked(UPDT_SZF_MESSAGE, line, 1);
}

extern "C" int UPDTSetMessageValue(const char *key, const char *value)
{
	// The key=value writer keeps the owner of the file it replaces: a user's file
	// planted at the name would stay theirs. Once root's own file holds the name
	// in sticky /tmp, no one else can swap it before the writer opens it.
	qlibc::UniqueFd own(OpenOwnStatusFile(UPDT_SZF_MESSAGE));
	if (!own) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	return QLIBCFileSetKeyValue(UPDT_SZF_MESSAGE, key, value, QLIBC_KV_FORMAT_QUOTED);
}

extern "C" void UPDTWriteUpdateLog(const char *message)
{
	if (!message)
		return;
	char when[64] = "";
	time_t now = time(nullptr);
	struct tm tmNow;
	if (localtime_r(&now, &tmNow))
		strftime(when, sizeof(when), "%Y/%m/%d %H:%M:%S", &tmNow);
	// Out of memory only loses the log line; it must never end the run.
	size_t size = strlen(when) + 1 + strlen(message) + 1;
	char *line = static_cast<char *>(malloc(size));
	if (!line)
		return;
	snprintf(line, size, "%s\t%s", when, message);
	QLIBCErrorLogSet(UPDT_SZF_UPDATE_LOG, line);
	free(line);
}
