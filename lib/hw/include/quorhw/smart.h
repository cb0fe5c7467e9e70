/* SMART command interfaces: one call shape for every disk transport. */
#ifndef QUORHW_SMART_H
#define QUORHW_SMART_H

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes: ATA 0-9 and 26, SCSI 10-25. */
typedef enum SmartCommand {
	SMART_CMD_ENABLE = 0,               /* SMART ENABLE OPERATIONS, no data */
	SMART_CMD_READ_VALUES = 1,          /* SMART READ DATA, 512 bytes in */
	SMART_CMD_READ_THRESHOLDS = 2,      /* SMART READ THRESHOLDS, 512 bytes in */
	SMART_CMD_READ_SELFTEST_LOG = 3,    /* SMART READ LOG address 6, 512 bytes in */
	SMART_CMD_CHECK_POWER_MODE = 4,     /* CHECK POWER MODE, 1 byte out */
	SMART_CMD_IDLE = 5,                 /* IDLE, timer from data[0] (Marvell only) */
	SMART_CMD_STANDBY_IMMEDIATE = 6,    /* STANDBY IMMEDIATE, no data */
	SMART_CMD_IDENTIFY = 7,             /* IDENTIFY DEVICE, 512 bytes in */
	SMART_CMD_IDENTIFY_PACKET = 8,      /* IDENTIFY PACKET DEVICE, 512 bytes in */
	SMART_CMD_PROBE = 9,                /* is the transport's ioctl there */
	SMART_CMD_INQUIRY = 10,             /* INQUIRY, 36 bytes in */
	SMART_CMD_INQUIRY_SERIAL = 11,      /* INQUIRY VPD 0x80, 252 bytes in */
	SMART_CMD_LOG_SENSE_READ_ERR = 12,  /* LOG SENSE page 0x03 */
	SMART_CMD_LOG_SENSE_WRITE_ERR = 13, /* LOG SENSE page 0x02 */
	SMART_CMD_LOG_SENSE_VERIFY_ERR = 14,/* LOG SENSE page 0x05 */
	SMART_CMD_LOG_SENSE_TEMPERATURE = 15, /* LOG SENSE page 0x0D */
	SMART_CMD_LOG_SENSE_BG_SCAN = 16,   /* LOG SENSE page 0x15 */
	SMART_CMD_LOG_SENSE_SELFTEST = 17,  /* LOG SENSE page 0x10 */
	SMART_CMD_MODE_SELECT = 18,         /* MODE SELECT(6), 24 bytes out */
	SMART_CMD_MODE_SENSE_IEC = 19,      /* MODE SENSE(6) page 0x1C, current */
	SMART_CMD_MODE_SENSE_IEC_CHG = 20,  /* MODE SENSE(6) page 0x1C, changeable */
	SMART_CMD_MODE_SENSE_CONTROL = 21,  /* MODE SENSE(6) page 0x0A */
	SMART_CMD_REQUEST_SENSE = 22,       /* REQUEST SENSE, 18 */
	SMART_CMD_START_STOP_UNIT = 23,     /* START bit from data[0] (0 without data) */
	SMART_CMD_SYNC_CACHE = 24,          /* SYNCHRONIZE CACHE(10) */
	SMART_CMD_TEST_UNIT_READY = 25,     /* SCSI status to data[0] when given */
	SMART_CMD_READ_LOG_DIR = 26,        /* SMART READ LOG address 0, 512 bytes in */
} SmartCommand;

/* descriptor: a block device opened read-only, non-blocking; command: a
 * SmartCommand code (others are refused). 0 or -1. */
typedef int (*SmartCommandInterface)(int fd, int command, char *data);

/* HDIO_DRIVE_CMD; records QLIBC_ERR_ATA_COMMAND on failure. */
int ata_command_interface(int fd, int command, char *data);
/* SG_IO with ATA PASS-THROUGH(16). */
int sat_command_interface(int fd, int command, char *data);
/* SCSI_IOCTL_SEND_COMMAND with the system-on-chip driver's vendor block. */
int marvell_command_interface(int fd, int command, char *data);
/* SG_IO with plain SCSI commands (codes 10-25). */
int sas_command_interface(int fd, int command, char *data);

/* The interface for a disk path; never NULL. */
SmartCommandInterface QUORSmartCommandInterfaceGet(const char *szDiskPath);

#ifdef __cplusplus
}
#endif

#endif
