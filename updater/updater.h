/* The upgrade driver's shared declarations: error numbers, progress phases,
 * global settings and the status-file writers. */
#ifndef UPDATER_UPDATER_H
#define UPDATER_UPDATER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Error number of a run: its exit status, negated in the last progress record. */
typedef enum UpdaterExitCode {
	UPDT_ERR_BAD_OPTION = -1,
	UPDT_OK = 0,
	UPDT_ERR_OPEN_CWD = 1,
	UPDT_ERR_RESTORE_CWD = 2,
	UPDT_ERR_ENTER_PATCH_DIR = 3,
	UPDT_ERR_MOUNT_ROOT = 5,
	UPDT_ERR_SYSTEM_VERSION = 6,
	UPDT_ERR_PATCH_VERSION = 7,
	UPDT_ERR_SYSTEM_UNIQUE = 8,
	UPDT_ERR_PATCH_UNIQUE = 9,
	UPDT_ERR_BUILD_NOT_NEWER = 10,
	UPDT_ERR_UNIQUE_MISMATCH = 12,
	UPDT_ERR_MAJOR_TOO_OLD = 13,
	UPDT_ERR_BACKUP = 15,
	UPDT_ERR_NO_SPACE = 16,
	UPDT_ERR_READ_FIS = 18,
	UPDT_ERR_PREPARE_IMAGES = 19,
	UPDT_ERR_FLASH_WRITE = 20,
	UPDT_ERR_BOOT_PARTITION = 21,
	UPDT_ERR_MTD_BUFFER = 23,
	UPDT_ERR_ARCHIVE = 26,
	UPDT_ERR_RECOVERY_COPY = 61,
	UPDT_ERR_PRECHECK_REASON = 62,
} UpdaterExitCode;

/* The value written with A when the options are refused. */
#define UPDT_PROGRESS_BAD_OPTION (-21)

/* Phase letter of the progress record. */
typedef enum UpdateProgressPhase {
	UPDT_PHASE_ANALYSE = 'A',
	UPDT_PHASE_FLASH = 'P',
	UPDT_PHASE_COPY = 'C',
	UPDT_PHASE_REBOOT = 'R',
	UPDT_PHASE_REBOOT_S = 'S',
} UpdateProgressPhase;

#define UPDT_SZF_PROGRESS "/tmp/update.progress"
#define UPDT_SZF_MESSAGE "/tmp/update.message"
#define UPDT_SZF_UPDATE_LOG "/var/log/quorupdate.log"

/* Global settings, written by main while it reads the options. */
extern char gszUpgradeVolume[32];
extern char gszUpdaterDir[256];
extern int gIsNetworkInstall;
extern int gSupportEmmcBoot;
extern int gIsGroupUpdate;
extern char gszLanguage[8];
extern char gszProgramPath[1024];

/* 0 written, -1 cannot open, -2 cannot lock, -3 cannot write. */
int UPDTWriteFileLocked(const char *path, const char *text, int retry);
int UPDTSetProgress(int letter, int value);
int UPDTSetMessage(const char *key, const char *value);
void UPDTWriteUpdateLog(const char *message);

#ifdef __cplusplus
}
#endif

#endif
