/* Per-thread error state of the utility library and the log-append helper. */
#ifndef QLIBC_ERROR_H
#define QLIBC_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QLIBCErrorCode {
	QLIBC_ERR_NONE = 0x0000,
	QLIBC_ERR_BUF_TOO_SMALL = 0x0100,
	QLIBC_ERR_OUT_OF_MEMORY = 0x0200,
	QLIBC_ERR_LOCK = 0x0400,
	QLIBC_ERR_UNLOCK = 0x0500,
	QLIBC_ERR_NOT_EXIST = 0x0700,
	QLIBC_ERR_EXIST = 0x0800,
	QLIBC_ERR_OPEN = 0x0900,
	QLIBC_ERR_READ = 0x0A00,
	QLIBC_ERR_WRITE = 0x0B00,
	QLIBC_ERR_BAD_PARAMETERS = 0x0D00,
	QLIBC_ERR_KEY_NOT_FOUND = 0x2000,
	QLIBC_ERR_SECTION_NOT_FOUND = 0x2200,
	QLIBC_ERR_SEEK = 0x2600,
	QLIBC_ERR_STAT = 0x2700,
	QLIBC_ERR_RENAME = 0x2800,
	QLIBC_ERR_EXEC = 0x2A00,
	QLIBC_ERR_DISK_ACTION = 0x2B00,
	QLIBC_ERR_NOT_IMPLEMENTED = 0x2D00,
	QLIBC_ERR_CKSUM_EMPTY_PATH = 0x3100,
	QLIBC_ERR_CKSUM_BAD_OFFSET = 0x3200,
	QLIBC_ERR_CKSUM_MISMATCH = 0x3800,
	QLIBC_ERR_MKDIR = 0x3C00,
	QLIBC_ERR_BAD_FORMAT = 0x4000,
	QLIBC_ERR_ATA_COMMAND = 0x6C00,
	QLIBC_ERR_UNICODE = 0x8000,
	QLIBC_ERR_SYSCALL = 0x8100,
	QLIBC_ERR_VOLUME_INFO = 0x8300,
	QLIBC_ERR_FORK = 0x9700,
	QLIBC_ERR_NOT_DIR = 0xA100,
	QLIBC_ERR_OUTPUT_TOO_LONG = 0xBE00,
	QLIBC_ERR_DUMP_TOO_SMALL = 0xBF00,
	QLIBC_ERR_BAD_INTERFACE = 0xD900,
	QLIBC_ERR_CLOSE = 0xE300,
	QLIBC_ERR_VOLUME_TABLE = 0xF100,
} QLIBCErrorCode;

/* The last failure recorded on a thread; a success never clears it. */
typedef struct QLIBCErrorState {
	int code;
	const char *file;
	int line;
} QLIBCErrorState;

void QLIBCErrorSet(int code, const char *file, int line);
int QLIBCErrorGet(void);
const char *QLIBCErrorGetFile(void);
int QLIBCErrorGetLine(void);

/* Appends text and a newline to path; 0 on success, -1 on failure. */
int QLIBCErrorLogSet(const char *path, const char *text);

#ifdef __cplusplus
}
#endif

/* Records code at the calling site. */
#define QLIBC_ERR_RECORD(code) QLIBCErrorSet((code), __FILE_NAME__, __LINE__)

#endif
