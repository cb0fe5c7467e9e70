/* The board controller: weekly power-on schedule and control codes. */
#ifndef QUORHW_BOARD_H
#define QUORHW_BOARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_QUOR_BIOS "/dev/quorbios"
#define SZF_QUOR_UART2 "/dev/ttyS1"
/* A regular file here turns on the control-type trace. */
#define SZF_HW_EXTERNAL_CTL_DEBUG "/tmp/hwexternalctl_dbg"

#define QUOR_AUTO_POWER_ON_MAX 100
#define QUOR_EXTERNAL_CONTROL_TEXT 128

/* Board driver requests on /dev/quorbios (type 'K'). */
#define QUOR_IOCTL_AUTO_POWER_ON_SET 0xc1344b13u /* AutoPowerOnSchedule, read-write */
#define QUOR_IOCTL_EXTERNAL_CONTROL 0xc0884b01u  /* ExternalControlCmd, read-write */
#define QUOR_IOCTL_RTC_GET 0xc0074b05u           /* 7 bytes: seconds, minutes, hours, ... */

/* Control codes sent after a schedule. */
#define QUOR_CTL_AUTO_POWER_ON_ENABLED 0x5700
#define QUOR_CTL_AUTO_POWER_ON_DISABLED 0x5701

/* One power-on time; weekdays bit 0-6, one per day of the week in order. */
typedef struct AutoPowerOnEntry {
	uint8_t minute;
	uint8_t hour;
	uint8_t weekdays;
} AutoPowerOnEntry;

/* The schedule block: entries in local time from the caller, in UTC to the driver. */
typedef struct AutoPowerOnSchedule {
	int32_t count;   /* entries used, 0 to 100 */
	int32_t enabled; /* 0 off, anything else on */
	AutoPowerOnEntry entries[QUOR_AUTO_POWER_ON_MAX];
} AutoPowerOnSchedule;

/* The control block: at most 127 characters of text, the rest zero. */
typedef struct ExternalControlCmd {
	int32_t code;
	int32_t len;
	char text[QUOR_EXTERNAL_CONTROL_TEXT];
} ExternalControlCmd;

#ifdef __cplusplus
static_assert(sizeof(AutoPowerOnEntry) == 3, "AutoPowerOnEntry is 3 bytes");
static_assert(sizeof(AutoPowerOnSchedule) == 308, "AutoPowerOnSchedule is 308 bytes");
static_assert(sizeof(ExternalControlCmd) == 136, "ExternalControlCmd is 136 bytes");
#else
_Static_assert(sizeof(AutoPowerOnSchedule) == 308, "AutoPowerOnSchedule is 308 bytes");
_Static_assert(sizeof(ExternalControlCmd) == 136, "ExternalControlCmd is 136 bytes");
#endif

/* Hands the schedule (local time) to the board driver, then sends 0x5700 or
 * 0x5701. 0, or -1 (a NULL schedule, or an enabled one with a count outside
 * 0-100, an hour above 23 or a minute above 59, records QLIBC_ERR_BAD_PARAMETERS
 * and opens nothing). */
int QUORExternalAutoPowerOnHwSet(const AutoPowerOnSchedule *schedule);

/* Sends one control code: by the second serial port when "supportuart2" is
 * "yes", else by the board driver. type must be 1-8 or 101-104 (not sent);
 * text may be NULL when len is 0; a negative len sends nothing and gives 0.
 * 0, the driver's ioctl result, or -1. */
int QUORExternalHwExternalControl(int code, int len, const char *text, int type);

#ifdef __cplusplus
}
#endif

#endif
