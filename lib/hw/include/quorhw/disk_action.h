/* Disk-action rules: XML rule files naming special handling (APM, NCQ, write
 * cache, timeouts, SCT ...) for disk models, and the match of one disk against
 * them. */
#ifndef QUORHW_DISK_ACTION_H
#define QUORHW_DISK_ACTION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rule files: "diskaction.xml" (required, root "disk_control") and the model's
 * "<upnpmodelname>_diskaction_custom.xml" (optional, root "disk_control_custom"). */
#define SZD_DISK_ACTION "/var/lib/diskaction/"
#define SZ_DISK_ACTION_DEFAULT_FILE "diskaction.xml"
#define SZ_DISK_ACTION_CUSTOM_FORMAT "%s_diskaction_custom.xml"
#define SZ_DISK_ACTION_XPATH_DEFAULT "/disk_control/disk"
#define SZ_DISK_ACTION_XPATH_CUSTOM "/disk_control_custom/disk"
/* Matches every model (rule model) or every expansion unit (rule eunit). */
#define SZ_DISK_ACTION_ALL "ALL"

/* A rules file larger than this is refused as malformed. */
#define QUOR_DISK_ACTION_FILE_MAX_SIZE (4L * 1024 * 1024)

#define QUOR_DISK_ACTION_FIELD_SIZE 32

typedef enum DiskActionCode {
	DISK_ACTION_APM_255 = 0,
	DISK_ACTION_APM_254 = 1,
	DISK_ACTION_NCQ_OFF = 2,
	DISK_ACTION_NCQ_ON = 3,
	DISK_ACTION_WD_IDLE_CHECK = 4,
	DISK_ACTION_DSLEEP_WCACHE_OFF = 5,
	DISK_ACTION_WD_IDLE_OFF = 6,
	DISK_ACTION_WCACHE_OFF = 7,
	DISK_ACTION_HIBERNATION_OFF = 8,
	DISK_ACTION_DSLEEP_OFF = 9,
	DISK_ACTION_TIMEOUT_15 = 10,
	DISK_ACTION_TIMEOUT_23 = 11,
	DISK_ACTION_SECERA_OFF = 12,
	DISK_ACTION_EPC_OFF = 13,
	DISK_ACTION_SCT_OFF = 14,
	DISK_ACTION_WCACHE_OFF_DISABLE = 15,
	DISK_ACTION_TRIM_OFF = 16,
	DISK_ACTION_DZAT_OFF = 17,
	DISK_ACTION_DSL_OFF = 18,
	DISK_ACTION_NCQ_ADJUST = 19,
	DISK_ACTION_DUMMY = 20,
	DISK_ACTION_START_STOP = 21,
	DISK_ACTION_FW_UPGRADE_IN_ZMS_UPGRADE = 22,
	DISK_ACTION_NONE = 23,	/* not an action */
} DiskActionCode;

/* One rule as read from a file. */
typedef struct DiskActionRecord {
	char model[QUOR_DISK_ACTION_FIELD_SIZE];
	char firmware[QUOR_DISK_ACTION_FIELD_SIZE];
	char serial[QUOR_DISK_ACTION_FIELD_SIZE];
	char action_name[QUOR_DISK_ACTION_FIELD_SIZE];	/* canonical spelling */
	char eunit[QUOR_DISK_ACTION_FIELD_SIZE];
	int32_t internal;	/* 1 when the attribute is present */
	char version[QUOR_DISK_ACTION_FIELD_SIZE];
	char vendor[QUOR_DISK_ACTION_FIELD_SIZE];
	char adaptercard[QUOR_DISK_ACTION_FIELD_SIZE];
	int32_t action;	/* DiskActionCode */
	char extra_info[QUOR_DISK_ACTION_FIELD_SIZE];
} DiskActionRecord;

/* The rules read so far: one heap array and its count. */
typedef struct DiskActionTable {
	int32_t count;
	DiskActionRecord *array;
} DiskActionTable;

/* One matched action; release the list with QUORDiskActionListFree. */
typedef struct _DISK_ACTION_LIST {
	int32_t action;	/* DiskActionCode */
	struct _DISK_ACTION_LIST *next;
	char extra_info[QUOR_DISK_ACTION_FIELD_SIZE];
} DISK_ACTION_LIST;

#ifdef __cplusplus
static_assert(sizeof(DiskActionRecord) == 296, "nine texts and two words");
static_assert(offsetof(DiskActionRecord, internal) == 5 * QUOR_DISK_ACTION_FIELD_SIZE, "internal after eunit");
static_assert(offsetof(DiskActionRecord, action) == 8 * QUOR_DISK_ACTION_FIELD_SIZE + 4, "action after adaptercard");
#endif

/* The actions that apply to the disk: bit (1 << action) set in *pMask (bits set
 * before stay) and a node appended to *ppList (which must hold NULL) per rule
 * in file order. 0 or -1. */
int QUORDiskConfigDiskActionGet(const char *szDiskPath, uint32_t *pMask, DISK_ACTION_LIST **ppList);
/* Releases every node and sets *ppList to NULL. */
void QUORDiskActionListFree(DISK_ACTION_LIST **ppList);

/* The rules of szDir (default file, then the model's file) into pTable; 0, or
 * -1 with QLIBC_ERR_DISK_ACTION and the table released. */
int QUORDiskActionTableLoad(const char *szDir, DiskActionTable *pTable);
/* Appends the rules of szFile found at szXPath; with optional set a missing or
 * unusable file adds nothing and is no error. 0 or -1 (table released). */
int QUORDiskParseEnum(const char *szFile, DiskActionTable *pTable, const char *szXPath, int optional);
/* Releases the table's array (the count is left); 0 or -1. */
int QUORDiskParseEnumFree(DiskActionTable *pTable);
/* The code of an action name (any case) and its canonical spelling (at most len
 * characters); 0, or -1 with *pCode DISK_ACTION_NONE. */
int QUORDiskParseAction(const char *szName, int *pCode, char *szCanonical, int len);
/* szFormat (one "%s") printed with the lower-cased appliance model; 0 or -1. */
int QUORDiskDbModelReplaceName(const char *szFormat, char *szBuf, int len);
/* 1 when build lies in one of the ranges "a-b,c-d,...,e-$", else 0. */
int QUORDiskActionBuildMatch(unsigned int build, const char *szRanges);
/* 1 when the disk's M.2 card name matches pattern (or pattern is empty), else 0. */
int QUORDiskActionAdapterCardMatch(const char *szDiskPath, const char *szPattern);

#ifdef __cplusplus
}
#endif

#endif
