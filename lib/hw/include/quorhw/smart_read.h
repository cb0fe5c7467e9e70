/* Firmware, serial and SMART data readers built on the SMART command interfaces. */
#ifndef QUORHW_SMART_READ_H
#define QUORHW_SMART_READ_H

#include <stddef.h>
#include <stdint.h>

#include "quorhw/smart.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SMART_ATTR_COUNT 30
#define SMART_BLOCK_SIZE 512
#define SMART_ATTR_ID_TEMPERATURE 194
#define SMART_ATTR_ID_AIRFLOW_TEMPERATURE 190
/* IDENTIFY byte 510: when it holds this, the block's byte sum must be 0. */
#define ATA_IDENTIFY_SIGNATURE 0xA5

/* One SMART READ DATA attribute entry; id 0 marks an empty entry. */
typedef struct __attribute__((packed)) SmartAttrEntry {
	uint8_t id;
	uint16_t flags;
	uint8_t current;
	uint8_t worst;
	uint8_t raw[6]; /* little-endian */
	uint8_t reserved;
} SmartAttrEntry;

/* The 512-byte SMART READ DATA block; 16-bit fields as the device sends them
 * (little-endian), swapped to host order only on a big-endian host. */
typedef struct __attribute__((packed)) SmartValues {
	uint16_t revision;                          /* 0 */
	SmartAttrEntry attrs[SMART_ATTR_COUNT];     /* 2 */
	uint8_t offline_status;                     /* 362 */
	uint8_t selftest_status;                    /* 363 */
	uint16_t offline_time;                      /* 364 */
	uint8_t reserved366[2];
	uint16_t smart_capability;                  /* 368 */
	uint8_t reserved370[2];
	uint8_t short_test_time;                    /* 372 */
	uint8_t extend_test_time;                   /* 373 */
	uint8_t reserved374;
	uint16_t extend_test_time_word;             /* 375 */
	uint8_t reserved377[134];
	uint8_t checksum;                           /* 511 */
} SmartValues;

typedef struct __attribute__((packed)) SmartThresholdEntry {
	uint8_t id;
	uint8_t threshold;
	uint8_t reserved[10];
} SmartThresholdEntry;

/* The 512-byte SMART READ THRESHOLDS block. */
typedef struct __attribute__((packed)) SmartThresholds {
	uint16_t revision;
	SmartThresholdEntry thresholds[SMART_ATTR_COUNT]; /* 2 */
	uint8_t reserved362[149];
	uint8_t checksum;                                 /* 511 */
} SmartThresholds;

#ifdef __cplusplus
#define QUORHW_SMART_ASSERT static_assert
#else
#define QUORHW_SMART_ASSERT _Static_assert
#endif
QUORHW_SMART_ASSERT(sizeof(SmartAttrEntry) == 12, "attribute entry is 12 bytes");
QUORHW_SMART_ASSERT(sizeof(SmartValues) == 512, "SMART data block is 512 bytes");
QUORHW_SMART_ASSERT(offsetof(SmartValues, attrs) == 2, "attrs at 2");
QUORHW_SMART_ASSERT(offsetof(SmartValues, offline_status) == 362, "offline status at 362");
QUORHW_SMART_ASSERT(offsetof(SmartValues, selftest_status) == 363, "self-test status at 363");
QUORHW_SMART_ASSERT(offsetof(SmartValues, offline_time) == 364, "offline time at 364");
QUORHW_SMART_ASSERT(offsetof(SmartValues, smart_capability) == 368, "capability at 368");
QUORHW_SMART_ASSERT(offsetof(SmartValues, short_test_time) == 372, "short test time at 372");
QUORHW_SMART_ASSERT(offsetof(SmartValues, extend_test_time) == 373, "extended test time at 373");
QUORHW_SMART_ASSERT(offsetof(SmartValues, extend_test_time_word) == 375, "16-bit extended time at 375");
QUORHW_SMART_ASSERT(offsetof(SmartValues, checksum) == 511, "checksum at 511");
QUORHW_SMART_ASSERT(sizeof(SmartThresholdEntry) == 12, "threshold entry is 12 bytes");
QUORHW_SMART_ASSERT(sizeof(SmartThresholds) == 512, "thresholds block is 512 bytes");
QUORHW_SMART_ASSERT(offsetof(SmartThresholds, thresholds) == 2, "thresholds at 2");
QUORHW_SMART_ASSERT(offsetof(SmartThresholds, checksum) == 511, "checksum at 511");
#undef QUORHW_SMART_ASSERT

/* One smart_info entry of the disk status debug file. The six texts are owned
 * (malloc'ed) copies or NULL; release the list with SmartInfoDebugListFree. */
typedef struct SmartInfoDebug {
	char *szField1;
	char *szField2;
	char *szField3;
	char *szField4;
	char *szField5;
	char *szField6;
	int32_t value;
	struct SmartInfoDebug *next;
} SmartInfoDebug;

/* Firmware (cbFirm >= 8) and serial (cbSerial >= 20) of a disk; texts are cut to
 * the given lengths. raw 0 applies the masked-serial rule. 0 or -1. */
int DoSmartFirmAndSerialRead(const char *szDiskPath, char *szFirm, int cbFirm,
			     char *szSerial, int cbSerial, int raw);
/* DoSmartFirmAndSerialRead with raw 1. */
int SmartFirmAndSerialRead(const char *szDiskPath, char *szFirm, int cbFirm,
			   char *szSerial, int cbSerial);
/* The masked serial alone (raw 0). */
int QUORSmartSerialRead(const char *szDiskPath, char *szSerial, int cbSerial);
/* IDENTIFY (or IDENTIFY PACKET) through iface on fd; 0 or -1, no log. */
int AtaSmartFirmAndSerialRead(SmartCommandInterface iface, const char *szDiskPath, int fd,
			      char *szFirm, int cbFirm, char *szSerial, int cbSerial);
/* Text from IDENTIFY words (first character in each word's high byte), blanks
 * trimmed; at most 64 source bytes, so szOut holds at least len + 1 (<= 65). */
void AtaIdentifyStringGet(char *szOut, const uint8_t *pSrc, int len);

/* SMART data (read twice before failing) and, when pThres is given, the
 * thresholds with a valid checksum. 0 or -1. */
int SmartDataRead(const char *szDiskPath, SmartValues *pValues, SmartThresholds *pThres);
/* SMART READ DATA on fd; -1 at once for a SAS disk. */
int AtaSmartValuesRead(const char *szDiskPath, int fd, SmartValues *pValues);
/* Byte sum of a 512-byte block modulo 256; 0 means valid. */
int SmartBlockChecksum(const void *pBlock);
/* Swaps the two bytes at p. */
void SmartSwap2(void *p);

/* The entry's raw value, its decimal text in szText (at least 16 bytes);
 * 190 and 194 take raw byte 0 alone. -1 on NULL arguments. */
int64_t SmartAttribRawValueParse(char *szText, const SmartAttrEntry *pEntry);
/* Raw value of attribute 194 (190), or -1 when absent. */
int SmartAttrTemperatureGet(const SmartValues *pValues);
int SmartAttrAirflowTemperatureGet(const SmartValues *pValues);

/* Frees every node and its texts; NULL does nothing. */
void SmartInfoDebugListFree(SmartInfoDebug *pList);

#ifdef __cplusplus
}
#endif

#endif
