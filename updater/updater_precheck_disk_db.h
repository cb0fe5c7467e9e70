/* The pre-check's install of the patch's disk-compatibility databases. */
#ifndef UPDATER_UPDATER_PRECHECK_DISK_DB_H
#define UPDATER_UPDATER_PRECHECK_DISK_DB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Where the installed databases live (name.db with its name.version). */
#define UPDT_SZD_DISK_COMPATIBILITY "/var/lib/disk-compatibility/"
/* The patch's archive of databases and the directory it unpacks. */
#define UPDT_SZF_DISK_COMPATIBILITY_TAR "DiskCompatibilityDB.tar"
#define UPDT_SZD_DISK_COMPATIBILITY_PATCH "disk-compatibility"
/* Held while one pre-check unpacks the archive and installs from it. */
#define UPDT_SZF_DISK_COMPATIBILITY_LOCK "/run/updater_disk_compatibility.lock"
/* Seconds tar has to unpack the archive while the lock is held: a few
 * megabytes, which even a disk slowed by a RAID rebuild unpacks far within. */
#define UPDT_PRECHECK_UNTAR_SECONDS 300

/* Unpacks the archive in patchDir (absolute) and installs each database whose
 * version is newer than the installed one (or that has none) and whose size
 * is its member's in the archive, one caller at a time
 * (UPDT_SZF_DISK_COMPATIBILITY_LOCK). 1 when the archive was unpacked (the
 * drives are then judged against the patch), 0 when there is no archive or it
 * cannot be unpacked (in time). */
int UPDTPreCheckDiskDbInstall(const char *patchDir);

/* The files of one database: the patch's and the installed ones. */
typedef struct DiskDbPlan {
	char newDb[1024];
	char oldVersion[1024];
	char oldDb[1024];
} DiskDbPlan;

/* What the version file at match (in the unpacked patch) asks for: 1 its
 * database and version replace the installed ones (named in *plan), 0 both
 * stay, -1 no database name in it (the walk over the patch's files stops). */
int UPDTPreCheckDiskDbPlan(const char *match, DiskDbPlan *plan);

#ifdef __cplusplus
}
#endif

#endif
