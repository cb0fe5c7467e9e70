/* System-wide snapshots taken by the maker's tools. */
#ifndef QUORHW_SYSTEM_H
#define QUORHW_SYSTEM_H

#ifdef __cplusplus
extern "C" {
#endif

#define QUOR_SYSTEM_DUMP_TOOL "/usr/quor/sbin/quor_system_dump"

/* 0 once the dump tool ran (whatever its status), or the negative result of its failed start. */
int QUORSysStatusDump(void);

#ifdef __cplusplus
}
#endif

#endif
