#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "raii.h"
#include "updater.h"
#include "updater_boot_internal.h"
#include "updater_chain_internal.h"
#include "updater_flash_internal.h"
#include "updater_patch_files.h"

namespace {

constexpr int kPathLen = 4096;

bool ChainPath(char *out, size_t size, const char *suffix = "")
{
	return UPDTFormat(out, size, "%s/%s%s", UPDTPatchDir(), UPDT_CHAIN_FILE, suffix);
}

bool SetToken(std::string *token, const char *text)
{
	try {
		token->assign(text, kUpdtChainTokenLen);
	} catch (const std::bad_alloc &) {
		return false;
	}
	return true;
}

} // namespace

bool UPDTChainRead(std::string *token)
{
	char path[kPathLen];
	if (!ChainPath(path, sizeof(path)))
		return false;
	qlibc::UniqueFd in(UPDTOpenRegular(path, true));
	char text[kUpdtChainTokenLen + 1];
	return in && UPDTReadAll(in.get(), text, sizeof(text)) == static_cast<ssize_t>(kUpdtChainTokenLen) &&
	       SetToken(token, text);
}

bool UPDTChainTake(std::string *token)
{
	if (UPDTChainRead(token))
		return true;
	unsigned char bytes[kUpdtChainTokenLen / 2];
	if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)))
		return false;
	char text[kUpdtChainTokenLen + 1];
	for (size_t i = 0; i < sizeof(bytes); ++i)
		snprintf(text + 2 * i, 3, "%02x", bytes[i]);
	char path[kPathLen], fresh[kPathLen];
	if (!ChainPath(path, sizeof(path)) || !ChainPath(fresh, sizeof(fresh), ".new") ||
	    (unlink(fresh) != 0 && errno != ENOENT))
		return false;
	qlibc::UniqueFd out(open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	if (!out || !UPDTWriteAll(out.get(), text, kUpdtChainTokenLen) || fsync(out.get()) != 0 ||
	    close(out.release()) != 0 || rename(fresh, path) != 0 || !UPDTSyncPatchDir())
		return false;
	return SetToken(token, text);
}

int UPDTChainJudge(std::string_view owner)
{
	std::string standing;
	if (UPDTChainRead(&standing))
		return !owner.empty() && owner == standing ? 1 : 0;
	char path[kPathLen];
	struct stat st;
	if (ChainPath(path, sizeof(path)) && lstat(path, &st) != 0 && errno == ENOENT)
		return 0;
	QLOG(LOG_ERR, "%s/%s cannot be read", gszUpdaterDir, UPDT_CHAIN_FILE);
	return -1;
}

extern "C" void UPDTChainEnd(void)
{
	char path[kPathLen];
	if (!ChainPath(path, sizeof(path)))
		return;
	if (unlink(path) != 0) {
		if (errno != ENOENT)
			QLOG(LOG_ERR, "fail to remove %s [%m]", UPDTShowPath(path).text);
		return;
	}
	UPDTSyncPatchDir();
}
