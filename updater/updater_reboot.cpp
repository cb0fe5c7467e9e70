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

// Two names of one file (the backup still a second link to reboot).
bool SameFile(const char *a, const char *b)
{
	struct stat sa, sb;
	return lstat(a, &sa) == 0 && lstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// One command the replacement puts in place: a copy of source made at
// path + ".new", then renamed over path.
struct NewFile {
	const char *path;
	const char *source;
	const char *mustExist; // installed systems only; the message when path is missing
	const char *failed;    // the message when the copy fails
	char temporary[64] = {};
	bool built = false;
};

// The copy under the temporary name: 0, or the copy's exit status (-1 when
// it could not run or a leftover is in the way), nothing left behind.
int Build(NewFile &f)
{
	snprintf(f.temporary, sizeof(f.temporary), "%s.new", f.path);
	int ret = unlink(f.temporary) == 0 || errno == ENOENT ? Copy(f.source, f.temporary) : -1;
	if (ret != 0) {
		QLOG(LOG_ERR, "%s", f.failed);
		unlink(f.temporary);
		return ret;
	}
	f.built = true;
	return 0;
}

// "/bin/ln -s target link".
int Link(const char *target, const char *link)
{
	const char *argv[] = {"/bin/ln", "-s", target, link, nullptr};
	return UPDTRunWords(argv);
}

// path becomes a link to reboot, made at path + ".new" and renamed over it:
// 0, -1, or ln's exit status; a failed link leaves path as it was.
int Relink(const char *path, const char *missing, const char *failed)
{
	if (!Exists(path)) {
		QLOG(LOG_ERR, "%s", missing);
		return -1;
	}
	char temporary[64];
	snprintf(temporary, sizeof(temporary), "%s.new", path);
	int ret = unlink(temporary) == 0 || errno == ENOENT ? Link(UPDT_SZF_REBOOT, temporary) : -1;
	if (ret != 0) {
		QLOG(LOG_ERR, "%s", failed);
		unlink(temporary);
		return ret;
	}
	if (rename(temporary, path) != 0) {
		QLOG(LOG_ERR, "failed to put %s in place: %s", path, strerror(errno));
		unlink(temporary);
		return -1;
	}
	return 0;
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
	// A second run would otherwise keep the updater itself as the backup. A
	// backup that is still reboot's own second name was left by a run cut off
	// before its last rename: it holds the old program and serves again.
	bool leftover = SameFile(UPDT_SZF_REBOOT, UPDT_SZF_REBOOT_BACKUP);
	if (!leftover && (Exists(UPDT_SZF_REBOOT_BACKUP) || link(UPDT_SZF_REBOOT, UPDT_SZF_REBOOT_BACKUP) != 0)) {
		QLOG(LOG_ERR, "failed to backup reboot binary.");
		return -1;
	}
	// Every new file is made under its temporary name first, so that each
	// command stays the old program until one rename puts the new one in place.
	NewFile files[] = {
		{UPDT_SZF_POWEROFF, UPDT_SZF_REBOOT_BACKUP, "failed to remove original poweroff.",
		 "failed to create new poweroff."},
		{UPDT_SZF_HALT, UPDT_SZF_REBOOT_BACKUP, "failed to remove original halt.", "failed to create new halt."},
		{UPDT_SZF_REBOOT, "updater", nullptr, "failed to create new reboot."},
	};
	bool installed = Exists(UPDT_SZF_INITRD);
	int ret = 0;
	for (NewFile &f : files) {
		if (!installed && f.mustExist)
			continue;
		if (f.mustExist && !Exists(f.path)) {
			QLOG(LOG_ERR, "%s", f.mustExist);
			ret = -1;
			break;
		}
		ret = Build(f);
		if (ret != 0)
			break;
	}
	// reboot comes last: until its rename nothing needs undoing but the backup.
	for (NewFile &f : files) {
		if (ret != 0)
			break;
		if (!f.built)
			continue;
		if (rename(f.temporary, f.path) != 0) {
			QLOG(LOG_ERR, "failed to put %s in place: %s", f.path, strerror(errno));
			ret = -1;
			break;
		}
		f.built = false;
	}
	if (ret == 0)
		return 0;
	// /sbin/reboot is still the old program: the backup beside it goes, and
	// with it what stands in the way of the next run.
	for (NewFile &f : files)
		if (f.built)
			unlink(f.temporary);
	if (SameFile(UPDT_SZF_REBOOT, UPDT_SZF_REBOOT_BACKUP))
		unlink(UPDT_SZF_REBOOT_BACKUP);
	return ret;
}

extern "C" int UPDTRestoreReboot(void)
{
	if (!Exists(UPDT_SZF_REBOOT_BACKUP)) {
		QLOG(LOG_ERR, "backup file does not exist.");
		return -1;
	}
	// One rename: /sbin/reboot is the replacement or the old program at every
	// moment, and a missing one comes back all the same. Two names of one file
	// would survive a rename: then the backup's name alone goes.
	bool same = SameFile(UPDT_SZF_REBOOT, UPDT_SZF_REBOOT_BACKUP);
	if ((same ? unlink(UPDT_SZF_REBOOT_BACKUP) : rename(UPDT_SZF_REBOOT_BACKUP, UPDT_SZF_REBOOT)) != 0) {
		QLOG(LOG_ERR, "failed to restore reboot binary.");
		return -1;
	}
	if (!Exists(UPDT_SZF_INITRD))
		return 0;
	// The backup is gone by now, so a second restore would refuse: poweroff
	// and halt stay the replacement's copies until their links take the names.
	int ret = Relink(UPDT_SZF_POWEROFF, "failed to remove replaced poweroff.", "failed to restore poweroff.");
	if (ret != 0)
		return ret;
	return Relink(UPDT_SZF_HALT, "failed to remove replaced halt.", "failed to restore halt.");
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
