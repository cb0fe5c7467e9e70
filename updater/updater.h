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
/* Sets key="value" in the message file, keeping its other lines; 1, or -1 when
 * the file there is not root's own regular file (QLIBC_ERR_OPEN recorded) or the
 * write failed. */
int UPDTSetMessageValue(const char *key, const char *value);
void UPDTWriteUpdateLog(const char *message);

#ifdef __cplusplus
}
#endif

/* Patch and installed-system identity, and the version rule. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The patch, from the VERSION file of a patch directory. Sizes in KB. */
typedef struct PatchIdentity {
	char unique[129];
	char productversion[33];
	int32_t major;
	int32_t minor;
	int32_t buildphase;
	int32_t buildnumber;
	int32_t version; /* major * 100 + minor % 100 */
	int64_t extractsize;
	int64_t packageextractsize;
	int64_t indexdbextractsize;
	int64_t quorhdpackimgextractsize;
} PatchIdentity;

/* An installed system below a root directory ("/" or a mounted system partition). */
typedef struct SystemIdentity {
	int32_t major;
	int32_t minor;
	int32_t version;
	int32_t buildnumber;
	int32_t buildphase;
	char productversion[33];
	char unique[129];
	char os_name[9];
} SystemIdentity;

/* Installed builds up to this one must first go to an intermediate release. */
#define UPDT_BUILD_NEEDS_INTERMEDIATE 7320
/* Lowest major version accepted for the system and for the patch. */
#define UPDT_MAJOR_VERSION_MIN 2

/* 0, or -1 with 7 or 9 in *err. The caller clears the record first; *err is
 * left alone on success and on missing arguments. */
int UPDTGetPatchIdentity(const char *patchDir, PatchIdentity *patch, int *err);
/* 0, or -1 with 6 or 8 in *err. */
int UPDTGetSystemIdentity(const char *root, SystemIdentity *system, int *err);

/* 0, or -1 with 13, 20 or 10 in *err; a refusal the user can act on goes to
 * the message file as "extramsg", a success to the upgrade log. */
int UPDTCheckVersion(const SystemIdentity *system, const PatchIdentity *patch, int isNetworkInstall,
		     int isOnDisk, int *err);

/* 1 when a is the higher dotted version, -1 when b is, 0 when equal or either is NULL. */
int UPDTCompareVersionString(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

/* Commands, the system archive, hooks and the root partition. */
#ifdef __cplusplus
extern "C" {
#endif

/* Runs argv (argv[0] the program's path, NULL-terminated) in the caller's
 * directory and environment; 0 when it exited with 0, else -1 (logged). */
int UPDTExecute(const char *const argv[]);

/* mv -f from to; 0 or -1. */
int UPDTMoveFile(const char *from, const char *to);

/* Puts the patch's system archive on the upgrade volume, decompressed when
 * decompress is set or the volume has room, with its one-line manifest and the
 * package files; 0, or -1 after UPDTCleanUpgradeFiles. */
int UPDTExtractPatch(const PatchIdentity *patch, int decompress);

/* Removes what UPDTExtractPatch put on the upgrade volume (not checksum.quor). */
void UPDTCleanUpgradeFiles(void);

typedef enum HookType {
	UPDT_HOOK_SOFT = 1,
	UPDT_HOOK_HARD = 2,
} HookType;

/* One hook: runs when version is 0 or the installed build is at most version. */
typedef struct HookEntry {
	uint32_t version;
	int (*action)(void);
	int32_t type; /* HookType */
} HookEntry;

/* Both end with a row whose action is NULL. */
extern const HookEntry gPreHookTable[];
extern const HookEntry gPostHookTable[];

/* pre 1: the pre-hook table, else the post-hook table. 0, or the exit status
 * of the first failing hard pre-hook. */
int UPDTRunHooks(int pre);
/* 0 skipped or succeeded, the action's exit status, -1 without a row. */
int UPDTHookExecute(const HookEntry *entry, uint32_t build);
/* The action's exit status in a child (128 + signal when killed), -1 when no
 * child could be started or waited for. */
int UPDTHookForkExec(int (*action)(void));

int UPDTPreHookNop(void);
int UPDTPostHookNop(void);
int UPDTHAPreHookBuiltin(void);
int UPDTHAPreHookPackage(void);
int UPDTHACopyRemoteInfo(void);
int UpdateQuorPKIVaultKey(void);
int UPDTSyncKPTISetting(void);

#define UPDT_ROOT_MOUNT_POINT "/tmpRoot"
#define UPDT_RECOVERY_SUBDIR "/.quor/patch"
#define UPDT_PATCH_NAME_ROWS 32

/* 0 mounted at /tmpRoot (or already was), else the failing command's status. */
int UPDTMountRootPartition(const char *device);
/* The unmount command's exit status. */
int UPDTUmount(const char *path);
/* Names of the patch files in dir worth keeping, rows of 256 bytes within room
 * bytes; 0, -1 bad arguments, -5 dir unreadable, -7 rows full. */
int UPDTGetPatchFileNames(const char *dir, char (*rows)[256], int room, int *count);
/* Copies the patch files (from the current directory, the patch directory) to
 * /tmpRoot/.quor/patch with their manifest lines; 0 or -1. */
int UPDTRecoveryCopy(void);
/* Runs the patch's firmware-download tool against the root partition; only logs. */
void UPDTDownloadFirmware(void);
/* Replaces the volume's SAS firmware tool with the patch's; only logs. */
void UPDTReplaceSasFwTool(void);
/* syncfs of the root file system; 0 or -1. */
int UPDTSyncRootFS(void);

#ifdef __cplusplus
}
#endif

#endif
