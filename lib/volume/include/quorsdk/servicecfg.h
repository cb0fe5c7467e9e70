/* Service configuration: each service's JSON description, the union of a base
 * file, an override file and a run-time file (later files replace top-level
 * keys of earlier ones); reading, validation, merging, queries and writing. */
#ifndef QUORSDK_SERVICECFG_H
#define QUORSDK_SERVICECFG_H

#include "qlibc/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

/* The three files of a service S. */
typedef enum ServiceCfgType {
	SERVICE_CFG_TYPE_BASE = 0,     /* "/usr/quor/etc/quorservice.d/S.cfg": must exist and validate */
	SERVICE_CFG_TYPE_OVERRIDE = 1, /* "/usr/quor/etc/quorservice.override/S.cfg": optional */
	SERVICE_CFG_TYPE_RUNTIME = 2,  /* "/run/quorservice/service/S.cfg": optional */
} ServiceCfgType;

/* Values, compared for equality (not masks), of the config-info table. */
typedef enum ServiceCfgInfoType {
	SERVICE_CFG_INFO_VOLUME = 0x1,
	SERVICE_CFG_INFO_SHARE = 0x2,
	SERVICE_CFG_INFO_UPSTART = 0x4,
	SERVICE_CFG_INFO_SYSV = 0x8,
	SERVICE_CFG_INFO_REQUIRED_SERVICE = 0x10,
	SERVICE_CFG_INFO_CONFLICT_SERVICE = 0x20,
	SERVICE_CFG_INFO_FIREWALL_SECTION = 0x40,
	SERVICE_CFG_INFO_CUSTOM = 0x80, /* top-level "custom" of the run-time file */
	SERVICE_CFG_INFO_REQUEST_SERVICE = 0x100,
} ServiceCfgInfoType;

typedef enum ServiceRunKey {
	SERVICE_RUN_KEY_RUN = 1,
	SERVICE_RUN_KEY_STOP = 2,
	SERVICE_RUN_KEY_PAUSE = 3,
} ServiceRunKey;

/* One row of the config-info table; the table ends with a row of type 0 and no key. */
typedef struct ServiceCfgInfoEntry {
	int type;           /* ServiceCfgInfoType */
	const char *key;    /* a string array */
	const char *parent; /* object holding key; NULL: the top level */
	int fileType;       /* ServiceCfgType a set operation writes */
} ServiceCfgInfoEntry;

/* Formats the type's path for service into buf (a longer result is cut).
 * 0, or -1 with QLIBC_ERR_BAD_PARAMETERS for a NULL argument, cbPath <= 0,
 * a type above 2, or a name that is empty, "." or ".." or holds "/". */
int QUORServiceCfgConfigPathGet(int type, const char *service, char *buf, int cbPath);

/* 0 when the base file at path passes the validation table, else -1. */
int QUORServiceCfgValidate(const char *path);

/* One file of a service (an absent or unparsable optional file reads as an
 * empty object), or NULL. The caller releases it with json_object_put. */
struct json_object *QUORServiceCfgRootObjectGetByType(const char *service, int type);
/* The merged document (base, then override, then run-time keys), or NULL. */
struct json_object *QUORServiceCfgRootObjectGet(const char *service);

/* Puts every top-level key of src into dst, replacing keys of the same name. */
void QUORServiceCfgObjectMerge(struct json_object *src, struct json_object *dst);

/* Replaces path with the object in pretty form, mode 0644, durably; 0 or -1.
 * A failure leaves the old file in place. */
int QUORServiceCfgObjectWriteFile(const char *path, struct json_object *obj);
int QUORServiceCfgRootObjectSet(const char *service, struct json_object *obj, int type);

/* Appends the full paths of the valid base files to *paths; invalid ones are
 * moved into the error directory. 0 or -1. */
int QUORServiceCfgEnum(SzList **paths);
/* Appends the names of the services with a valid base file to *names; 0 or -1. */
int QUORServiceEnum(SzList **names);

const ServiceCfgInfoEntry *QUORServiceCfgConfigInfoTableGet(void);

/* Appends the string elements of obj's array key not already in *list; the
 * list's item count, 0 when key is absent or not an array, -1 on bad arguments. */
int QUORServiceCfgListGetFromArray(struct json_object *obj, const char *key, SzList **list);

/* Appends the merged document's strings of the type's key to *list; 0 or -1. */
int QUORServiceCfgConfigInfoGet(const char *service, int type, SzList **list);
/* Sets the type's key in its file to the strings of list (NULL or empty:
 * removes the key); 0 or -1. */
int QUORServiceCfgConfigInfoSet(const char *service, int type, SzList *list);

/* 1 copied (cut to cbBuf - 1 characters), 0 absent, -1 error. */
int QUORServiceCfgStringValueGet(const char *service, const char *key, char *buf, int cbBuf);

/* ServiceRunKey from "auto_start" and "pause"; 0 or -1. */
int QUORServiceCfgServiceRunkeyGet(const char *service, ServiceRunKey *runKey);

/* 1 when the run key is run or pause, else 0. */
int QUORServiceIsEnabled(const char *service);
/* 1 when "is_package" is exactly "yes", else 0. */
int QUORServiceIsPackage(const char *service);

#ifdef __cplusplus
}
#endif

#endif
