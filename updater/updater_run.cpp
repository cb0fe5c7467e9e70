// The full upgrade run: working directory, analyse, the patch's own tool, the
// flash phase, the copy phase, success or roll-back, and the closing.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "qlibc/szlist.h"
#include "quorsdk/servicecfg.h"
#include "raii.h"
#include "updater.h"
#include "updater_chain_internal.h"
#include "updater_exec_internal.h"
#include "updater_flash_internal.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"

namespace {

// The vendor call that takes (1) and gives back (0) the MTD driver's buffer.
constexpr long kSysMtdBuffer = 405;
constexpr const char *kRebootNow = "Please reboot the system and upgrade immediately.";
constexpr const char *kCongratulations =
	"Congratulations!! The update has been completed!! Do configupdate when next bootup.";
constexpr const char *kSystemVersion = "/etc.defaults/VERSION";
// Installed build whose package services keep an upgrade reason after a failure.
constexpr const char *kResetReasonBuild = "7135";
constexpr const char *kUpgradeReason = "zms-upgrade";
constexpr int kReasonListSize = 1024;

struct RunState {
	int err = UPDT_OK;
	int letter = UPDT_PHASE_ANALYSE;
	int cwd = -1; // the directory the closing returns to
	int flashSkipped = 0;
	int bootDevice = 0;
	FisDirectoryEntry *entries = nullptr;
	int count = 0;
	PatchIdentity patch{};
};

bool Exists(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0;
}

// Opens ".", works out the patch directory and enters it. 0, or the error
// number (1: nothing was opened, 3: the descriptor is kept for the closing).
int EnterPatchDir(const char *programPath, int *cwd)
{
	int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		int e = errno;
		QLOG(LOG_ERR, "fail to open current directory. errno=%d, %s", e, strerror(e));
		return UPDT_ERR_OPEN_CWD;
	}
	*cwd = fd;
	const char *path = programPath ? programPath : "";
	const char *slash = strrchr(path, '/');
	if (slash) {
		size_t len = static_cast<size_t>(slash - path);
		if (len >= sizeof(gszUpdaterDir))
			len = sizeof(gszUpdaterDir) - 1;
		// "/updater" leaves the root directory, not an empty path.
		if (len == 0)
			len = 1;
		memcpy(gszUpdaterDir, path, len);
		gszUpdaterDir[len] = '\0';
	} else {
		snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s/upd@te", gszUpgradeVolume);
	}
	qlibc::UniqueFd dir(UPDTOpenPatchDir(gszUpdaterDir));
	if (!dir && errno == EPERM) {
		QLOG(LOG_ERR, "the patch directory [%s] is not root's own, refused", gszUpdaterDir);
		return UPDT_ERR_ENTER_PATCH_DIR;
	}
	if (!dir || fchdir(dir.get()) != 0) {
		int e = errno;
		QLOG(LOG_ERR, "fail to chdir, errno = %d, %s", e, strerror(e));
		return UPDT_ERR_ENTER_PATCH_DIR;
	}
	if (!getcwd(gszUpdaterDir, sizeof(gszUpdaterDir))) {
		int e = errno;
		QLOG(LOG_ERR, "fail to chdir, errno = %d, %s", e, strerror(e));
		return UPDT_ERR_ENTER_PATCH_DIR;
	}
	// Its name is only what messages and records call it: whoever may write
	// above it can put another directory there.
	UPDTKeepPatchDir(dir.release());
	return UPDT_OK;
}

// A run that writes no partition cannot end a change whose stopped run kept
// a copy of the flash or of the boot images to write them: what it wrote may
// be half done, and the run would report the change ended over it. 0 when
// no such copy stands.
int CheckNoCopyToFinish()
{
	if (UPDTFlashSetLeft(UPDTPatchDir()) != 0) {
		QLOG(LOG_ERR,
		     "a run of %s may have left the flash half written, the old flash is kept in %s/%s: run it again "
		     "without the noflashupdate file, nothing is changed",
		     gszUpdaterDir, gszUpdaterDir, UPDT_FLASH_BACKUP_DIR);
		return -1;
	}
	// Only a record that lists the set names it: none is kept without one.
	std::string volume, token;
	if (UPDTChangeWhere(UPDT_STATE_BOOT_IMAGES, &volume) <= 0 ||
	    (UPDTChainRead(&token) && UPDTBootSetLeft(volume.c_str(), token) == 0))
		return 0;
	QLOG(LOG_ERR,
	     "a run of %s may have left the boot images half written, the old ones are kept on %s: run it again "
	     "without the noflashupdate file, nothing is changed",
	     gszUpdaterDir, volume.c_str());
	return -1;
}

// The flash phase's second start: back into the directory the run judged,
// by its descriptor, whatever stands at its name now. The new descriptor
// replaces the first one.
int ReenterPatchDir(int *cwd)
{
	int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		int e = errno;
		QLOG(LOG_ERR, "fail to open current directory. errno=%d, %s", e, strerror(e));
		return UPDT_ERR_OPEN_CWD;
	}
	if (*cwd >= 0)
		close(*cwd);
	*cwd = fd;
	if (fchdir(UPDTPatchDirFd()) != 0) {
		int e = errno;
		QLOG(LOG_ERR, "fail to chdir, errno = %d, %s", e, strerror(e));
		return UPDT_ERR_ENTER_PATCH_DIR;
	}
	return UPDT_OK;
}

// 0, or 12 after its log lines.
int CheckSmallUpdateUnique()
{
	SystemIdentity system{};
	int e = 0;
	int err = UPDT_OK;
	if (UPDTGetSystemIdentity("/", &system, &e) != 0) {
		err = UPDT_ERR_UNIQUE_MISMATCH;
	} else {
		char path[sizeof(gszUpdaterDir) + 16];
		char unique[129] = "";
		struct stat st;
		// The VERSION the patch files' check kept, read through its descriptor.
		qlibc::UniqueFd version;
		char checked[32];
		if (UPDTJoinPath(path, sizeof(path), UPDTPatchDir(), "VERSION"))
			version.reset(UPDTOpenPatchFile(path));
		if (!version || fstat(version.get(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR) ||
		    st.st_size == 0 || !UPDTPatchFileName(checked, sizeof(checked), version.get())) {
			QLOG(LOG_ERR, "the file [%s] is not exist", UPDTShowPath(path).text);
			err = UPDT_ERR_UNIQUE_MISMATCH;
		} else if (QLIBCFileGetKeyValue(checked, "unique", unique, sizeof(unique), 0) <= 0) {
			QLOG(LOG_ERR, "Fail to Read Patch Unique");
			err = UPDT_ERR_UNIQUE_MISMATCH;
		} else if (strncasecmp(unique, system.unique, 128) != 0) {
			QLOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", system.unique, unique);
			err = UPDT_ERR_UNIQUE_MISMATCH;
		}
	}
	if (err != UPDT_OK)
		QLOG(LOG_ERR, "fail to analyze smallupdate Unique");
	return err;
}

// The tool is started from the kept directory and is given it as the patch
// directory: a name of that directory in the tool's own process.
void RunPatchTool()
{
	char tool[256];
	char shown[256];
	if (!UPDTJoinPath(tool, sizeof(tool), UPDTPatchDir(), "updater_manutil") ||
	    !UPDTJoinPath(shown, sizeof(shown), gszUpdaterDir, "updater_manutil") || !Exists(tool))
		return;
	QLOG(LOG_ERR, "%s exist, execute %s", "updater_manutil", "updater_manutil");
	UPDTPatchDirForChildren inherited;
	if (QLIBCExec(tool, UPDTPatchDir(), gszUpgradeVolume, nullptr, nullptr) != 0)
		QLOG(LOG_ERR, "Fail to execute %s", shown);
}

// 0 when the call is there or the kernel lacks it; 23 otherwise.
int MtdBuffer(long take)
{
	if (syscall(kSysMtdBuffer, take) == 0)
		return UPDT_OK;
	int e = errno;
	QLOG(LOG_ERR, "fail to malloc mtd driver buffer, error = %d, %s", e, strerror(e));
	if (e == ENOSYS)
		return UPDT_OK;
	UPDTSetMessageValue("extramsg", kRebootNow);
	return UPDT_ERR_MTD_BUFFER;
}

enum class FlashEnd { Copy, Close, RollBack };

// The flash phase after the working directory; the state's error and letter
// say how it ended.
FlashEnd FlashPhase(const UPDTRunOptions *options, RunState &s)
{
	UPDTSetProgress(UPDT_PHASE_FLASH, 0);
	s.letter = UPDT_PHASE_FLASH;
	// What a run keeping no copy left half written must be written again, and
	// a flash set an interrupted run left is judged, before anything is
	// written: one that is not this unit's, or cannot be told, stops the run
	// with everything as it was found.
	if (UPDTTakeOverChange(options->bootDevice, false) != 0 ||
	    UPDTCheckUncopiedWrites(options->bootDevice, options->smallUpdate) != 0 ||
	    UPDTCheckBootLoaderCut(options->bootDevice, false) != 0 ||
	    (!options->bootDevice && UPDTJudgeBackupSet() != 0)) {
		QLOG(LOG_ERR, "fail to backup old patch info ");
		s.err = UPDT_ERR_BACKUP;
		return FlashEnd::Close;
	}
	s.err = QUORRedBootUpdCheckAndApply();
	if (s.err != UPDT_OK)
		return FlashEnd::Close;
	if (options->bootDevice) {
		UPDTPhaseResult r = UPDTBootDeviceSequence(options->smallUpdate);
		s.err = r.err;
		if (r.err != UPDT_OK)
			return r.rollBack ? FlashEnd::RollBack : FlashEnd::Close;
		// 21 from the boot loader stays set through the copy phase.
		s.err = UpdateUBootWithQuorbootPresent();
		QLOG(LOG_ERR, "==== Finish flash update ====");
		return FlashEnd::Copy;
	}
	if (gSupportEmmcBoot) {
		UPDTPhaseResult r = UPDTEmmcSequence(options->smallUpdate);
		s.err = r.err;
		if (r.err != UPDT_OK)
			return r.rollBack ? FlashEnd::RollBack : FlashEnd::Close;
	}
	UPDTPhaseResult r = UPDTFlashPartitionSequence(&s.entries, &s.count);
	s.err = r.err;
	if (r.err == UPDT_OK)
		return FlashEnd::Copy;
	if (r.rollBack)
		return FlashEnd::RollBack;
	// The flash was not written, but the eMMC boot images were: new boot
	// images must not stay beside the old kernel.
	if (gSupportEmmcBoot)
		UPDTEmmcRestore();
	return FlashEnd::Close;
}

// The copy phase; returns true when it failed and the run rolls back.
bool CopyPhase(const UPDTRunOptions *options, RunState &s)
{
	UPDTSetProgress(UPDT_PHASE_COPY, 0);
	if (!gIsGroupUpdate) {
		if ((options->migrationCopy || !options->smallUpdate) && !QLIBCConfIsUsbtorv()) {
			if (UPDTRecoveryCopy() != 0 && QLIBCConfSupportDualHead()) {
				QLOG(LOG_ERR, "Failed to backup image");
				s.err = UPDT_ERR_RECOVERY_COPY;
				s.letter = UPDT_PHASE_COPY;
				return true;
			}
		}
		if (!options->smallUpdate && UPDTExtractPatch(&s.patch, options->decompress) < 0) {
			QLOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
			s.err = UPDT_ERR_ARCHIVE;
			s.letter = UPDT_PHASE_COPY;
			return true;
		}
		UPDTDownloadFirmware();
	}
	if (options->smallUpdate)
		UPDTReplaceSasFwTool();
	UPDTSetProgress(UPDT_PHASE_COPY, 100);
	QLOG(LOG_ERR, "==== Finish updater post-action ====");
	UPDTPostActionNop();
	return false;
}

// After a failed roll-back the flash backups are all that is left of the old
// flash; the roll-back named the partitions it could not put back.
void LogKeptBackups(const RunState &s)
{
	if (!s.entries || s.count <= 0)
		return;
	QLOG(LOG_ERR, "the old flash is kept in [%s/%s]", gszUpdaterDir, UPDT_FLASH_BACKUP_DIR);
}

// True only when UPDTRollBack put the flash back, and the boot loader with
// it; a skipped roll-back (group mode, no flash phase) is not one.
bool RollBack(RunState &s)
{
	if (gIsGroupUpdate || s.flashSkipped)
		return false;
	// A change whose flash set went with its directory keeps no copy:
	// nothing could put back a system the flash held before.
	if (UPDTChangeFlashSetLost()) {
		QLOG(LOG_ERR, "no copy of the old flash is kept: what this run left half written stays listed");
		return false;
	}
	// The upgrade files first, while every copy the change keeps still
	// stands: putting a copy back may retire it, and with it what tells that
	// the set a finished run replaced is to go back too.
	UPDTCleanUpgradeFiles();
	if (gSupportEmmcBoot)
		UPDTEmmcRestore();
	// The new boot images must not stay beside the old system either; nor
	// half a boot loader that a killed run left. A boot loader that cannot
	// be put back keeps its copy, and the roll-back is not done.
	bool loaderBack = true;
	if (s.bootDevice) {
		UPDTBootDeviceRestore();
		loaderBack = UPDTBootLoaderRestore() == 0;
	}
	// A boot device's flash phase writes no partition of the flash table:
	// its boot images and boot loader went back above.
	const bool restored = (s.bootDevice && !s.entries) || UPDTRollBack(s.entries, s.count) == 0;
	if (!restored) {
		QLOG(LOG_ERR, "UPDTRollBack() fail");
		LogKeptBackups(s);
	}
	// A run of this change that finished without ending it left its set in
	// place: the old flash's goes back with it.
	if (restored)
		UPDTPutBackReplacedSets();
	return restored && loaderBack;
}

// The completion mark goes first, so that a removal cut short never leaves
// a set that looks complete.
void RemoveFlashBackup()
{
	char path[4096];
	char shown[4096];
	if (!UPDTJoinPath(path, sizeof(path), UPDTPatchDir(), UPDT_FLASH_BACKUP_DIR) ||
	    !UPDTJoinPath(shown, sizeof(shown), gszUpdaterDir, UPDT_FLASH_BACKUP_DIR))
		return;
	if (UPDTRemoveBackupMark() != 0) {
		QLOG(LOG_ERR, "fail to remove %s [%d]", shown, -1);
		return;
	}
	// No set stands for the change any more, wherever its directory goes.
	if (!UPDTChangeNote(UPDT_STATE_FLASH_SET_REMOVED, gszUpdaterDir))
		QLOG(LOG_ERR, "fail to note in the record of the change in progress that %s is gone [%m]", shown);
	UPDTPatchDirForChildren inherited;
	int ret = QLIBCExec("/bin/rm", "-rf", path, nullptr, nullptr);
	if (ret != 0)
		QLOG(LOG_ERR, "fail to remove %s [%d]", shown, ret);
}

// Installed: neither the flash set nor the boot-image set stands for this
// system any more. Both name the chain of runs, whose end retires them in one
// durable step before either goes; while it stands, both stay.
void RetireBackups()
{
	UPDTChainEnd();
	std::string standing;
	if (UPDTChainRead(&standing)) {
		QLOG(LOG_ERR, "the backups in %s are kept: its runs could not be marked ended", gszUpdaterDir);
		return;
	}
	UPDTBootBackupRetire();
	UPDTRetireReplacedSets();
	RemoveFlashBackup();
}

// The flash backups go only when the flash holds what the run meant it to:
// the new images, or the old ones put back.
void RollBackAndTidy(RunState &s)
{
	if (RollBack(s))
		RemoveFlashBackup();
}

// A failed run of this build must not leave its package services waiting
// for an upgrade that did not happen.
void ResetUpgradeReason()
{
	char build[16] = "";
	if (QLIBCFileGetKeyValue(kSystemVersion, "buildnumber", build, sizeof(build), 0) < 0) {
		QLOG(LOG_ERR, "Failed to get build number " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		return;
	}
	if (strcmp(build, kResetReasonBuild) != 0) {
		QLOG(LOG_ERR, "No need to reset reason for v.%s ", build);
		return;
	}
	QLOG(LOG_ERR, "Start reset reason for v.%s ", build);
	SzList *names = QLIBCSzListAlloc(kReasonListSize);
	SzList *custom = QLIBCSzListAlloc(kReasonListSize);
	if (!names || !custom) {
		QLOG(LOG_ERR, "Failed to alloc list " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
	} else if (QUORServiceEnum(&names) < 0) {
		QLOG(LOG_ERR, "Failed to enum service " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
	} else {
		for (int i = 0; i < names->count; ++i) {
			const char *name = QLIBCSzListGet(names, i);
			if (!name || QUORServiceIsPackage(name) != 1)
				continue;
			QLIBCSzListReset(custom);
			if (QUORServiceCfgConfigInfoGet(name, SERVICE_CFG_INFO_CUSTOM, &custom) < 0) {
				QLOG(LOG_ERR, "Failed to get info of %s " QLIBC_ERR_FMT, name, QLIBC_ERR_ARGS);
				continue;
			}
			int idx = QLIBCSzListFind(custom, kUpgradeReason);
			if (idx < 0)
				continue;
			if (!QLIBCSzListRemove(custom, idx) ||
			    QUORServiceCfgConfigInfoSet(name, SERVICE_CFG_INFO_CUSTOM, custom) < 0)
				QLOG(LOG_ERR, "Failed to reset %s " QLIBC_ERR_FMT, name, QLIBC_ERR_ARGS);
		}
	}
	QLIBCSzListFree(names);
	QLIBCSzListFree(custom);
}

// The upgrade volume holds the new system archive: it must be on the disk
// before the last record says the run is over.
void SyncUpgradeVolume()
{
	qlibc::UniqueFd fd(open(gszUpgradeVolume, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
	if (fd.get() < 0 || syncfs(fd.get()) != 0)
		QLOG(LOG_ERR, "Failed to flush %s: %m", gszUpgradeVolume);
}

// Steps after the working directory, up to the closing.
void Run(const UPDTRunOptions *options, RunState &s)
{
	// Files an earlier run moved to the volume stay there: only the archive
	// step, which redoes the moves, puts back what an unfinished chain moved,
	// and the boot images read a moved file where it is.
	// Every mode reads the patch's files: each is checked before anything is written.
	s.err = UPDTCheckPatchFiles(options->bootDevice);
	if (s.err != UPDT_OK)
		return;
	// One change at a time per unit, whatever the patch directory or volume.
	s.err = UPDTChangeBegin();
	if (s.err != UPDT_OK)
		return;
	// Analyse.
	if (options->smallUpdate) {
		s.err = CheckSmallUpdateUnique();
		if (s.err != UPDT_OK)
			return;
	} else if (!gIsGroupUpdate) {
		s.err = CheckPackageSize(gIsNetworkInstall, &s.patch);
		if (s.err != UPDT_OK) {
			int e = errno;
			QLOG(LOG_ERR, "fail to analyze, error = %d, %s", s.err, strerror(e));
			return;
		}
		s.err = UPDTCheckMovedFiles();
		if (s.err != UPDT_OK)
			return;
	}
	s.err = UPDTChangeRecordable();
	if (s.err != UPDT_OK)
		return;
	RunPatchTool();

	char marker[sizeof(gszUpdaterDir) + 16];
	if (UPDTJoinPath(marker, sizeof(marker), UPDTPatchDir(), "noflashupdate") && Exists(marker)) {
		// A run that writes no partition cannot end a change that left one,
		// the boot loader or the boot images half written.
		if (UPDTTakeOverChange(options->bootDevice, true) != 0 ||
		    UPDTCheckUncopiedWrites(options->bootDevice, options->smallUpdate, true) != 0 ||
		    UPDTCheckBootLoaderCut(options->bootDevice, true) != 0 || CheckNoCopyToFinish() != 0) {
			s.err = UPDT_ERR_BACKUP;
			return;
		}
		QLOG(LOG_ERR, "==== Skip flash update ====");
		s.flashSkipped = 1;
		s.err = UPDT_OK;
	} else {
		QLOG(LOG_ERR, "==== Start flash update ====");
		UPDTSetupImageTables(options->bootDevice);
		s.err = ReenterPatchDir(&s.cwd);
		if (s.err != UPDT_OK)
			return;
		UPDTSetProgress(UPDT_PHASE_ANALYSE, 10);
		s.err = MtdBuffer(1);
		if (s.err != UPDT_OK)
			return;
		FlashEnd end = FlashPhase(options, s);
		if (end == FlashEnd::Close)
			return;
		if (end == FlashEnd::RollBack) {
			RollBackAndTidy(s);
			return;
		}
	}

	if (CopyPhase(options, s)) {
		RollBackAndTidy(s);
		return;
	}
	// Only a run that has finished puts its upgrade set in place of the
	// volume's, before it says so and ends its chain.
	if (s.err == UPDT_OK && UPDTMovesEnd() != 0) {
		QLOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
		s.err = UPDT_ERR_ARCHIVE;
		s.letter = UPDT_PHASE_COPY;
		RollBackAndTidy(s);
		return;
	}
	s.letter = options->finalLetterS ? UPDT_PHASE_REBOOT_S : UPDT_PHASE_REBOOT;
	// A failure carried through the copy phase (the boot loader's 21) is never
	// reported as done first: the front end may restart on R:0 at once.
	if (s.err != UPDT_OK) {
		RollBackAndTidy(s);
		return;
	}
	UPDTSetProgress(s.letter, 0);
	QLOG(LOG_ERR, "%s", kCongratulations);
	UPDTWriteUpdateLog(kCongratulations);
	if (!s.flashSkipped) // a set left by an interrupted run still stands for its flash
		RetireBackups();
}

} // namespace

extern "C" int UPDTPostActionNop(void)
{
	return 0;
}

extern "C" int UPDTPostActionIdle(void)
{
	return 0;
}

extern "C" int UPDTPostActionArgs(uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
	return 0;
}

extern "C" int UPDTRunFullUpgrade(const UPDTRunOptions *options)
{
	UPDTRunOptions none{};
	if (!options)
		options = &none;
	RunState s;
	s.bootDevice = options->bootDevice;
	s.err = EnterPatchDir(options->programPath, &s.cwd);
	bool closing = s.err != UPDT_ERR_OPEN_CWD;
	if (s.err == UPDT_OK)
		Run(options, s);

	bool failed = true;
	if (closing) {
		int e = MtdBuffer(0);
		if (e != UPDT_OK)
			s.err = e;
		free(s.entries);
		s.entries = nullptr;
		if (fchdir(s.cwd) != 0) {
			int en = errno;
			QLOG(LOG_ERR, "fail to return to the working directory, errno = %d, %s", en, strerror(en));
			s.err = UPDT_ERR_RESTORE_CWD;
		}
		close(s.cwd);
		failed = s.err != UPDT_OK;
	}
	UPDTKeepPatchDir(-1);
	if (failed) {
		ResetUpgradeReason();
		char text[256];
		snprintf(text, sizeof(text), "Failed to accomplish the update! (errno = %d)", s.err);
		QLOG(LOG_ERR, "%s", text);
		UPDTWriteUpdateLog(text);
	}
	SyncUpgradeVolume();
	if (UPDTSyncRootFS() != 0)
		QLOG(LOG_ERR, "Failed to flush root fs");
	UPDTSetProgress(s.letter, -s.err);
	return s.err;
}
