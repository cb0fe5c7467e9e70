// Shared inside the cluster library only: the log macro, string formatting,
// checks for files in world-writable places and the storage workers' priority boost.
#ifndef QUORHA_HA_INTERNAL_H
#define QUORHA_HA_INTERNAL_H

#include <cstdio>
#include <string>
#include <syslog.h>

#include "quorha/ha_log.h"

// System-log priority of each level word.
#define HA_LOG_PRIO_ERROR LOG_ERR
#define HA_LOG_PRIO_WARN LOG_WARNING
#define HA_LOG_PRIO_NOTICE LOG_NOTICE
#define HA_LOG_PRIO_INFO LOG_INFO
#define HA_LOG_PRIO_DEBUG LOG_DEBUG

// HA_LOG(ERROR, "conf", "Failed to set key %s", key) sends
// "[HA-ERROR] conf:<line>: Failed to set key ..." at LOG_ERR. level is one of
// ERROR, WARN, NOTICE, INFO, DEBUG; unit is the logging unit's name
// ("conf", "ha", "node", "util", "libcrm", "ha_resource_lock", "ha_get_sn",
// "ha_check_if_change_priority", "ha_get_priority"); fmt is a literal and may
// hold "%m" for the current errno's text.
#define HA_LOG(level, unit, fmt, ...) \
	HALogPrint(HA_LOG_PRIO_##level, "[HA-" #level "] %s:%d: " fmt, (unit), \
		__LINE__ __VA_OPT__(,) __VA_ARGS__)

// The text cut to 4095 characters; empty when memory runs out.
std::string HAStringPrintf(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// The own host name (HAOriginalHostnameGet), empty when there is none or memory runs out.
std::string HAOriginalHostnameString(void) noexcept;

// Files in /tmp that decide anything count only when they pass the one trust
// rule (qlibc/trust.h): root's own regular file with one name that others
// cannot write, nor a group other than root's.

// 1 when path is such a file, else 0 (one lstat: for a flag whose presence
// alone counts; nothing is opened).
int HATmpFileIsTrusted(const char *path) noexcept;

// 1 when path is such a file; else removes whatever untrusted entry lies there
// (not a directory) and returns 0.
int HATmpFileDropUntrusted(const char *path) noexcept;

// Opens a trusted file for reading (no links followed, no blocking); NULL when
// absent, untrusted or on error.
FILE *HATmpFileOpenRead(const char *path) noexcept;

// Creates path empty with mode 0644 whatever the umask, never through a link;
// 0, or -1 (also when path exists).
int HATmpFileCreate(const char *path) noexcept;

// The three above for name relative to the directory descriptor dir.
int HATmpFileIsTrustedAt(int dir, const char *name) noexcept;
int HATmpFileDropUntrustedAt(int dir, const char *name) noexcept;
int HATmpFileCreateAt(int dir, const char *name) noexcept;

// Opens dir (not through a link, so without a trailing "/") when it is a
// directory owned by root that others cannot write, nor a group other than
// root's: the descriptor, or -1 with errno set (EPERM for a link, another kind
// of file, a wrong owner or mode).
int HATmpDirOpen(const char *dir) noexcept;

// Makes dir with mode 0755 when it is missing, then opens it as HATmpDirOpen
// does. *mkdir_errno (when not NULL) gets the errno of a mkdir that failed
// for another reason than an existing entry, else 0.
int HATmpDirMakeOpen(const char *dir, int *mkdir_errno) noexcept;

// Raises a storage worker's CPU, I/O and OOM priority while it lives and puts
// the saved settings back when it goes; other processes are left alone.
class HAPriorityBoost {
public:
	HAPriorityBoost() noexcept;
	~HAPriorityBoost();
	HAPriorityBoost(const HAPriorityBoost &) = delete;
	HAPriorityBoost &operator=(const HAPriorityBoost &) = delete;
	bool active() const { return boosted_; }

private:
	int nice_ = 0;
	int ioprio_ = 0;
	int oom_score_adj_;
	int oom_adj_;
	bool boosted_ = false;
};

#endif
