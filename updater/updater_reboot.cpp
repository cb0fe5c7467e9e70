#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "quorhw/board.h"
#include "quorhw/disk.h"
#include "updater_exec_internal.h"
#include "updater_reboot.h"

namespace {

constexpr int kBrelmdWaits = 5;

bool Exists(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0;
}

// "/bin/cp -af from to": exit status, -1 when it could not run.
int Copy(const char *from, const char *to)
{
	const char *argv[] = {"/bin/cp", "-af", from, to, nullptr};
	return UPDTRunWords(argv);
}

// "/bin/ln -s target link".
int Link(const char *target, const char *link)
{
	const char *argv[] = {"/bin/ln", "-s", target, link, nullptr};
	return UPDTRunWords(argv);
}

// The hardware daemon would answer the board controller while it goes down.
void StopBrelmd()
{
	int pid = QLIBCProcReadPidFile(UPDT_SZF_BRELMD_PID);
	if (pid <= 0)
		return;
	int left = kBrelmdWaits;
	for (; left > 0 && QLIBCProcIsPidAlive(pid); --left) {
		QLOG(LOG_ERR, "Waiting for brelmd terminatation --- %d", left);
		sleep(1);
	}
	if (left == 0 && QLIBCProcIsPidAlive(pid)) {
		QLOG(LOG_ERR, "Send SIGKILL to Brelmd");
		kill(pid, SIGKILL);
		sleep(3);
	}
}

// Seconds, minutes and hours now: the local clock on an installed system, the
// board's clock in a network install. 0 or -1.
int CurrentTime(bool installed, int *sec, int *min, int *hour)
{
	if (installed) {
		time_t now = time(nullptr);
		struct tm local;
		if (!localtime_r(&now, &local))
			return -1;
		*sec = local.tm_sec;
		*min = local.tm_min;
		*hour = local.tm_hour;
		return 0;
	}
	int fd = QUORBiosOpen();
	if (fd < 0) {
		QLOG(LOG_ERR, "Failed to get device.");
		return -1;
	}
	unsigned char rtc[7] = {};
	int rc = ioctl(fd, QUOR_IOCTL_RTC_GET, rtc);
	close(fd);
	if (rc < 0) {
		QLOG(LOG_ERR, "Failed to get current time.");
		return -1;
	}
	*sec = rtc[0];
	*min = rtc[1];
	*hour = rtc[2];
	return 0;
}

} // namespace

extern "C" int UPDTReplaceReboot(void)
{
	// A second run would otherwise keep the updater itself as the backup.
	if (Exists(UPDT_SZF_REBOOT_BACKUP) || rename(UPDT_SZF_REBOOT, UPDT_SZF_REBOOT_BACKUP) != 0) {
		QLOG(LOG_ERR, "failed to backup reboot binary.");
		return -1;
	}
	if (Exists(UPDT_SZF_INITRD)) {
		if (unlink(UPDT_SZF_POWEROFF) != 0) {
			QLOG(LOG_ERR, "failed to remove original poweroff.");
			return -1;
		}
		if (unlink(UPDT_SZF_HALT) != 0) {
			QLOG(LOG_ERR, "failed to remove original halt.");
			return -1;
		}
		int ret = Copy(UPDT_SZF_REBOOT_BACKUP, UPDT_SZF_POWEROFF);
		if (ret != 0) {
			QLOG(LOG_ERR, "failed to create new poweroff.");
			return ret;
		}
		ret = Copy(UPDT_SZF_REBOOT_BACKUP, UPDT_SZF_HALT);
		if (ret != 0) {
			QLOG(LOG_ERR, "failed to create new halt.");
			return ret;
		}
	}
	int ret = Copy("updater", UPDT_SZF_REBOOT);
	if (ret != 0)
		QLOG(LOG_ERR, "failed to create new reboot.");
	return ret;
}

extern "C" int UPDTRestoreReboot(void)
{
	if (!Exists(UPDT_SZF_REBOOT_BACKUP)) {
		QLOG(LOG_ERR, "backup file does not exist.");
		return -1;
	}
	if (unlink(UPDT_SZF_REBOOT) != 0) {
		QLOG(LOG_ERR, "failed to remove replaced reboot.");
		return -1;
	}
	if (rename(UPDT_SZF_REBOOT_BACKUP, UPDT_SZF_REBOOT) != 0) {
		QLOG(LOG_ERR, "failed to restore reboot binary.");
		return -1;
	}
	if (!Exists(UPDT_SZF_INITRD))
		return 0;
	if (unlink(UPDT_SZF_POWEROFF) != 0) {
		QLOG(LOG_ERR, "failed to remove replaced poweroff.");
		return -1;
	}
	if (unlink(UPDT_SZF_HALT) != 0) {
		QLOG(LOG_ERR, "failed to remove replaced halt.");
		return -1;
	}
	int ret = Link(UPDT_SZF_REBOOT, UPDT_SZF_POWEROFF);
	if (ret != 0) {
		QLOG(LOG_ERR, "failed to restore poweroff.");
		return ret;
	}
	ret = Link(UPDT_SZF_REBOOT, UPDT_SZF_HALT);
	if (ret != 0)
		QLOG(LOG_ERR, "failed to restore halt.");
	return ret;
}

extern "C" int UPDTPrepareReboot(void)
{
	StopBrelmd();
	bool installed = Exists(UPDT_SZF_INITRD);
	int sec = 0, min = 0, hour = 0;
	if (CurrentTime(installed, &sec, &min, &hour) != 0)
		return -1;
	int minute = min + (installed ? 2 : 1) + (sec > 29 ? 1 : 0);
	if (minute > 59) {
		hour += 1;
		minute -= 60;
	}
	if (hour > 23)
		hour -= 24;

	AutoPowerOnSchedule schedule;
	memset(&schedule, 0, sizeof(schedule));
	schedule.count = 1;
	schedule.enabled = 1;
	// Out-of-range clock bytes stay out of range here, and the schedule refuses them.
	schedule.entries[0].minute = static_cast<uint8_t>(minute > 255 ? 255 : minute);
	schedule.entries[0].hour = static_cast<uint8_t>(hour > 255 ? 255 : hour);
	schedule.entries[0].weekdays = 0x7F;
	if (QUORExternalAutoPowerOnHwSet(&schedule) < 0) {
		QLOG(LOG_ERR, "Failed to set next power-on. please do it manually.");
		return -1;
	}
	return 0;
}

extern "C" int UPDTRebootMain(const char *path)
{
	if (!path) {
		QLOG(LOG_ERR, "Invalid parameter.");
		return -1;
	}
	const char *slash = strrchr(path, '/');
	const char *name = slash ? slash + 1 : path;
	if (strcmp(name, "reboot") != 0)
		return 1;
	if (UPDTPrepareReboot() != 0)
		return 0;
	const char *argv[] = {UPDT_SZF_POWEROFF, nullptr};
	UPDTRunWords(argv);
	return 0;
}
