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
/* The run's options as given, each word quoted for a shell where it needs it:
 * the record of the change keeps them, so that a refusal can name the command
 * that finishes it. Empty when they do not fit. */
extern char gszRunOptions[256];

/* 0 written, -1 cannot open, -2 cannot lock, -3 cannot write. What is at path
 * and is not root's own file is removed (a directory with entries moved aside
 * whole into a directory only root can enter) and root's own file made
 * instead. */
int UPDTWriteFileLocked(const char *path, const char *text, int retry);
int UPDTSetProgress(int letter, int value);
int UPDTSetMessage(const char *key, const char *value);
/* Sets key="value" in the message file, keeping its other lines; 1, or -1 when
 * root's own regular file cannot be had at the name (QLIBC_ERR_OPEN recorded) or
 * the write failed. */
int UPDTSetMessageValue(const char *key, const char *value);
/* Frees the status files' names of whatever is not root's own file (a
 * directory with entries moved aside whole). */
void UPDTDropPlantedStatusFiles(void);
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

/* -d: the patch in gszUpgradeVolume against the system on the disk; 0, 5, 7,
 * 9, 10 or 13 (an unreadable installed system counts as 0). */
int UPDTCheckOnDisk(void);
/* -a: the recovery copy under root; 0, or -1 after its log line. */
int UPDTCheckRecoverPatch(const char *root);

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

/* Builds the run's upgrade set in a staging directory on the upgrade volume:
 * the patch's system archive, decompressed when decompress is set or the
 * volume has room, with its one-line manifest and the package files. The set
 * under the final names stays as it is until UPDTMovesEnd. 0, or -1 after
 * UPDTCleanUpgradeFiles. */
int UPDTExtractPatch(const PatchIdentity *patch, int decompress);

/* Undoes what this chain of runs' archive step put on the upgrade volume:
 * moved files go back to the patch directory, its staging directory goes; the
 * set under the final names and files no record of the chain proves stay. */
void UPDTCleanUpgradeFiles(void);

/* The flash is back to what this chain of runs found: each upgrade set a run
 * of it put in place goes back out, and the one it replaced comes back. */
void UPDTPutBackReplacedSets(void);

/* This chain of runs has ended: the upgrade sets its runs replaced go. */
void UPDTRetireReplacedSets(void);

/* Before anything is written: when the patch's files were moved to another
 * volume than the run's by a chain of runs that has finished (they are that
 * volume's upgrade set), or when a file runs of this patch took out of the
 * patch directory is in no set or staging directory that still holds it (a
 * newer patch's set replaced the one that took it), UPDT_ERR_PATCH_VERSION
 * after a line naming it; else 0. */
int UPDTCheckMovedFiles(void);

/* A run has finished: the set its chain staged replaces the volume's upgrade
 * set whole, which no later run moves back. 0 (also with nothing staged), or
 * -1 after UPDTCleanUpgradeFiles when the volume's set stands as it was. */
int UPDTMovesEnd(void);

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

/* Boot images and flash: image tables, planning, writing, roll-back. */
#include "quorhw/mtd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One image of the patch (in memory only). */
typedef struct PATCHINFO {
	const char *part; /* partition name; in the boot-image set the file name */
	const char *file; /* image file, relative to the patch directory */
	uint32_t start;
	uint32_t datalen;
	uint32_t size;
	int32_t balance;     /* erase blocks left free after the image */
	int32_t delta;       /* erase blocks gained or given by re-partitioning */
	int32_t fneedupdate; /* 1: written, and restored on roll-back */
	int32_t required;    /* 1: must be in the patch directory */
} PATCHINFO;

/* A partition name and the device that holds it; a table ends with two NULLs. */
typedef struct DeviceNamePair {
	const char *name;
	const char *device;
} DeviceNamePair;

#define UPDT_PATCH_INFO_MAX 8
#define UPDT_EMMC_PATCH_INFO_MAX 3
#define UPDT_MTD_DEVICE_MAP_MAX 15
#define UPDT_BOOT_MOUNT_POINT "/tmp/bootmnt"
#define UPDT_EMMC_BOOT_DEVICE "/dev/sda4"
#define UPDT_BOOT_BACKUP_DIR "quorb@ckup"
#define UPDT_FLASH_BACKUP_DIR "b@ckup"

extern const PATCHINFO gBootImageSet[3];
extern const PATCHINFO gFlashImageSet[6];
extern const PATCHINFO gBootLoaderEntry;
extern const DeviceNamePair gBootDevicePairs[3];
extern const DeviceNamePair gFlashPairs[7];

extern PATCHINFO gPatchInfo[UPDT_PATCH_INFO_MAX];
extern int gPatchInfoCount;
extern PATCHINFO gEmmcPatchInfo[UPDT_EMMC_PATCH_INFO_MAX];
extern int gEmmcPatchCount;
extern DeviceNamePair gMtdDeviceMap[UPDT_MTD_DEVICE_MAP_MAX];
extern char gszDevMtdPartition[32];
extern uint32_t gEraseBlockSize;
extern uint64_t gllFlashBytesDone;
extern uint64_t gllFlashBytesTotal;
extern uint64_t gllFlashBytesBase;

/* The working tables at the start of the flash phase. */
void UPDTSetupImageTables(int bootDevice);
/* Device of a partition (a pointer into gMtdDeviceMap), or NULL. */
const char *SzUPDTGetDeviceByName(const char *name);
/* Position of the first directory entry named name, or -1. */
int GetIdxByName(const char *name, const FisDirectoryEntry *entries, int count);
/* 1 for the partitions whose place never changes. */
int UPDTIsFixedPartition(const char *name);

/* Planning of the flash image set against the directory; 0 or -1. */
int UPDTInitPatchInfo(const FisDirectoryEntry *entries, int count);
/* Moves erase blocks to the entries that lack them; 0 or -1. */
int ErrUPDTAdjustPartitionSize(PATCHINFO *table, int count);
/* The first two words of "cksum path" into crc and size (16 bytes each); 0 or -1. */
int UPDTGetCksum(const char *path, char *crc, char *size);
/* 1 when the image (padded with 0xFF to the boot loader partition's size)
 * differs from /dev/mtd0, 0 when it is the same, -1 (logged) when the two
 * cannot be compared: no checksum of either, or no copy to pad. */
int UPDTCompareImageWithMTD(const char *image, uint32_t length);

int UPDTBackupOldPartition(const FisDirectoryEntry *entries, int count);
/* Writes the planned entries of gPatchInfo (an image of the directory
 * partition before the others) and remembers which partitions it changed;
 * 0 or -1. */
int UPDTDoPatch(const FisDirectoryEntry *entries, int count);
/* Puts back, from their backups, the partitions the last UPDTDoPatch changed,
 * with their old place, size and directory entry; 0 or -1 (the partitions
 * left unrestored are logged with their backups). */
int UPDTRollBack(const FisDirectoryEntry *entries, int count);
int UPDTCopyFile(const char *source, const char *device, int64_t length, int blockSize);
int UPDTVerifyFile(const char *source, const char *device, int64_t length, int blockSize);

/* What a flash-phase sequence leaves for the run. */
typedef struct UPDTPhaseResult {
	int err;      /* the run's error number, 0 on success */
	int letter;   /* the progress letter that goes with err */
	int rollBack; /* 1: the run goes to its roll-back */
} UPDTPhaseResult;

/* The patch's boot-loader script; 0, or 19 when it could not be run. */
int QUORRedBootUpdCheckAndApply(void);
/* Boot-device systems: rewrites the boot loader partition from RedBoot.msys;
 * 0, or 21 when its backup or put-back failed. Writes P:100. */
int UpdateUBootWithQuorbootPresent(void);
/* Roll-back on boot-device systems: a boot loader partition that a killed
 * rewrite left half written gets its backup back, erased, written and read
 * back. 0, or -1 when it could not be put back (its backup is kept). */
int UPDTBootLoaderRestore(void);
/* entry->size, start and balance from /proc/mtd; 0 or -1. */
int FillupPatchInfoWithSpecifiedMTD(PATCHINFO *entry);
/* Unlock, erase, write and verify the entry's partition, three attempts; 0 or -1. */
int UpdMTDWithSpecifiedPatchInfo(const PATCHINFO *entry);
/* Systems without a boot device: read the directory, plan, back up, write.
 * *entries (malloc'd, the caller frees) and *count stay for the roll-back. */
UPDTPhaseResult UPDTFlashPartitionSequence(FisDirectoryEntry **entries, int *count);

int QUORBootInitPatch(PATCHINFO *table, int count);
int QUORBootBackupPatch(const PATCHINFO *table, int count);
int QUORBootInstallPatch(const PATCHINFO *table, int count, int smallUpdate);
int QUORBootRestorePatch(const PATCHINFO *table, int count);
int QUORBootVerifyPatch(const char *dir);
int QUORSyncCmd(int dump);
/* Mounts /dev/sda4 on /tmp/bootmnt unless it is already there; 0 or -1. */
int UPDTEmmcMount(void);
/* Puts the eMMC boot images back from their backups (mount, restore,
 * unmount); nothing in group mode, which keeps none. */
void UPDTEmmcRestore(void);
/* The same on boot-device systems, under the boot lock. */
void UPDTBootDeviceRestore(void);
/* The run is over: the boot-image backup set stops being complete, so that
 * the next run takes its own copies. The copies themselves stay. */
void UPDTBootBackupRetire(void);
/* The boot-device and eMMC boot-image sequences of the flash phase. */
UPDTPhaseResult UPDTBootDeviceSequence(int smallUpdate);
UPDTPhaseResult UPDTEmmcSequence(int smallUpdate);

#ifdef __cplusplus
}
#endif

/* The analyse step and the room on the system partition. */
#ifdef __cplusplus
extern "C" {
#endif

/* The analyse step of a full run: fills *patch (cleared first) and returns 0 or
 * the error number 5, 6, 7, 8, 9, 10, 12, 13, 16 or 20. A network install also
 * checks the system on the disk and unmounts /tmpRoot before it returns. */
int CheckPackageSize(int isNetworkInstall, PatchIdentity *patch);
/* 1 when the system partition has more than extractsize + 10239 KB, else 0. */
int UPDTCheckSysPartitionSpace(int64_t extractsize);
/* 1 when the new release will enlarge a system partition of this many sectors. */
int UPDTIsSysPartitionResizable(uint64_t sectors);

#ifdef __cplusplus
}
#endif

/* The full upgrade run. */
#ifdef __cplusplus
extern "C" {
#endif

/* The run's own settings from the command line. */
typedef struct UPDTRunOptions {
	int bootDevice;          /* the system boots from a boot device */
	int smallUpdate;         /* -r */
	int decompress;          /* -x */
	int finalLetterS;        /* -s */
	int migrationCopy;       /* -i */
	const char *programPath; /* argv[0]: the patch directory is where it lies */
} UPDTRunOptions;

/* Installs the patch in the program's directory; the error number, also the
 * last progress record's negated value. */
int UPDTRunFullUpgrade(const UPDTRunOptions *options);

/* Empty post-actions of the copy phase. */
int UPDTPostActionNop(void);
int UPDTPostActionIdle(void);
int UPDTPostActionArgs(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);

#ifdef __cplusplus
}
#endif

#endif
