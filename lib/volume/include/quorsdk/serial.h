/* The appliance's serial numbers: the kernel's plain and custom serials, the
 * cluster's serial while the cluster runs, and the chassis serial file. */
#ifndef QUORSDK_SERIAL_H
#define QUORSDK_SERIAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Which kernel serial to read. */
typedef enum SerialNumberKind {
	SERIAL_NUMBER_KIND_PLAIN = 0,  /* /proc/sys/kernel/quor_serial */
	SERIAL_NUMBER_KIND_CUSTOM = 1, /* /proc/sys/kernel/quor_custom_serial */
} SerialNumberKind;

/* A serial has at most this many characters; callers use 36-byte buffers. */
#define QUOR_SERIAL_MAX_LEN 35

/* All return 0 or -1. A serial that does not fit the buffer gives an all-zero
 * buffer and 0, with QLIBC_ERR_BAD_PARAMETERS left in the error state. */
int QUORKernelSerialNumberGet(char *buf, int len, int kind);
int QUORChassisSerialNumberGet(char *buf, int len);
int QUORSerialNumberGet(char *buf, int len);
int QUORCustomSerialNumberGet(char *buf, int len);
int QUORSerialNumberGetLocal(char *buf, int len);
int QUORCustomSerialNumberGetLocal(char *buf, int len);
int QUORSerialIsFromFile(void);
int QUORFileSerialNumberGet(char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
