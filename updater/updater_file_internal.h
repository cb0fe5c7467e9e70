// Small file helpers shared across the updater: whole reads and writes, a
// regular file opened safely, a tree removed, a directory flushed.
#ifndef UPDATER_FILE_INTERNAL_H
#define UPDATER_FILE_INTERNAL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

// Reads until len bytes or the end (EINTR retried); the count, or -1 with errno.
ssize_t UPDTReadAll(int fd, void *buf, size_t len);

// Writes all of buf (EINTR retried); false on an error or a zero write (the
// device's end, errno ENOSPC).
bool UPDTWriteAll(int fd, const void *buf, size_t len);

// Opens path read-only without waiting on a FIFO (and, with noFollow, without
// following a link) and keeps it only when it is a regular file; the
// descriptor, or -1 with errno (EINVAL: not a regular file).
int UPDTOpenRegular(const char *path, bool noFollow);

// rm -rf: the tree is walked without following links. true when path is gone
// (or never was), false with errno otherwise.
bool UPDTRemoveTree(const char *path);

// Flushes a directory's entries (the files created or removed in it), so that
// a rename or removal there survives a power cut; the directory is opened
// without following a link.
bool UPDTSyncDir(const char *dir);

// The text of a small regular file (a record, a mark, a note), at most size bytes: 1, 0 absent, -1
// unreadable or larger.
int UPDTReadSmall(const char *path, std::string *text, size_t size);
// Whether text has a line starting with line.
bool UPDTHasLine(std::string_view text, std::string_view line);
// The rest of the first line of text that starts with key; false when none.
bool UPDTRecordValue(std::string_view text, std::string_view key, std::string_view *value);

#endif
