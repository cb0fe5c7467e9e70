/* Disks: names and paths. */
#ifndef QUORHW_DISK_H
#define QUORHW_DISK_H

#ifdef __cplusplus
extern "C" {
#endif

#define QUOR_DEV_DIR "/dev"
#define QUOR_DISK_PREFIX "sd"

/* The system (root) partition's device path in buf; 0, or -1 on bad arguments. */
int QUORDiskSysDevicePathGet(char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
