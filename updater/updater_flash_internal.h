// Byte moves between flash devices and files, shared by the flash steps.
#ifndef UPDATER_FLASH_INTERNAL_H
#define UPDATER_FLASH_INTERNAL_H

#include <sys/types.h>

// Copies the whole device into a new file (replacing any file there) in
// blocks of blockSize, then checks the file has the device's size and bytes;
// 0 or -1 (logged).
int UPDTDumpDevice(const char *device, const char *file, int blockSize);

// Unlocks and erases the whole device, writes file onto it in blocks of
// blockSize and reads it back; 0 or -1 (logged).
int UPDTRestoreDevice(const char *file, const char *device, int blockSize);

// Reads until len bytes or the end (EINTR retried); the count, or -1 with errno.
ssize_t UPDTReadAll(int fd, void *buf, size_t len);

// Writes all of buf (EINTR retried); false on an error or a zero write (the
// device's end, errno ENOSPC).
bool UPDTWriteAll(int fd, const void *buf, size_t len);

// Partition and image names compare ignoring ASCII case; the locale must not
// change what matches.
bool UPDTSameName(const char *a, const char *b);

#endif
