// Byte moves between flash devices and files, shared by the flash steps.
#ifndef UPDATER_FLASH_INTERNAL_H
#define UPDATER_FLASH_INTERNAL_H

// Copies the whole device into a new file (replacing any file there) in
// blocks of blockSize, then checks the file has the device's size and bytes;
// 0 or -1 (logged).
int UPDTDumpDevice(const char *device, const char *file, int blockSize);

// Unlocks and erases the whole device, writes file onto it in blocks of
// blockSize and reads it back; 0 or -1 (logged).
int UPDTRestoreDevice(const char *file, const char *device, int blockSize);

#endif
