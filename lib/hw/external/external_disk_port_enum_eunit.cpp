#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include "../ebox/ebox_host_internal.h"
#include "qlibc/error.h"
#include "quorhw/ebox.h"

namespace {

constexpr size_t kNameMax = 15; // letters of a disk name after "/dev/"

bool IsLetter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when /dev/name opens read-write (the disk is there to use).
bool Opens(const char *name)
{
	char path[32];
	snprintf(path, sizeof(path), "/dev/%s", name);
	int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

enum class Step { kNext, kFull };

// Appends each disk of one host's list, name and blank; kFull when a name no
// longer fits (the error is recorded).
Step AppendHost(const char *list, int checkOpen, char *buf, size_t len, size_t &used, int &result)
{
	for (const char *p = list;;) {
		if (strncmp(p, "/dev/", 5) != 0)
			return Step::kNext;
		p += 5;
		size_t n = 0;
		while (IsLetter(p[n]))
			++n;
		// Not a disk name, or one too long to be a disk of ours.
		if (n == 0 || n > kNameMax)
			return Step::kNext;
		char name[kNameMax + 1];
		memcpy(name, p, n);
		name[n] = '\0';
		p += n;
		if (!checkOpen || Opens(name)) {
			if (used + n + 2 > len) {
				QLIBC_ERR_RECORD(QLIBC_ERR_OUTPUT_TOO_LONG);
				result = -1;
				return Step::kFull;
			}
			memcpy(buf + used, name, n);
			used += n;
			buf[used++] = ' ';
			buf[used] = '\0';
			result = 0;
		}
		if (*p != ',')
			return Step::kNext;
		++p;
	}
}

} // namespace

extern "C" int QUORExternalDiskPortEnumEunit(int check_open, char *buf, int len)
{
	if (!buf || len < 1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	memset(buf, 0, static_cast<size_t>(len));
	// Hosts without units have no device list: that is no error of ours, so
	// the readers' codes for them are not left behind.
	const int savedCode = QLIBCErrorGet();
	const char *savedFile = QLIBCErrorGetFile();
	const int savedLine = QLIBCErrorGetLine();
	struct dirent **names = nullptr;
	int n = quorhw::ebox::ScsiHostScan(&names);
	if (n < 0)
		return -1;
	int result = -1;
	size_t used = 0;
	bool full = false;
	for (int i = 0; i < n; ++i) {
		char name[256];
		snprintf(name, sizeof(name), "%s", names[i]->d_name);
		free(names[i]);
		if (full || fnmatch("host*", name, 0) != 0)
			continue;
		char path[512];
		snprintf(path, sizeof(path), "%s%s/%s", SZD_EBOX_SCSI_HOST, name, SZF_EBOX_INFO_FILE);
		char list[256];
		if (!EBoxInfoValueGet(SZK_EBOX_DEVICE_LIST, path, list, sizeof(list)))
			continue;
		full = AppendHost(list, check_open, buf, static_cast<size_t>(len), used, result) == Step::kFull;
	}
	free(names);
	if (!full)
		QLIBCErrorSet(savedCode, savedFile, savedLine);
	return result;
}
