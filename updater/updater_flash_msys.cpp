// The whole-device flash layout: the driver behind /dev/mtd0 formats the flash
// into fixed blocks and divides it into eight partitions /dev/mtd0-7. Images
// are planned in blocks against that fixed limit, a re-partition reformats,
// and partitions are written and restored by block copies.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "raii.h"
#include "updater.h"
#include "updater_flash_internal.h"
#include "updater_flash_msys.h"
#include "updater_patch_files.h"

// "name(line): " with the operation's own name.
#define MLOG_FN(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// The format's messages speak as the operation that callers know.
#define MLOG_FORMAT(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, "UPDTMSysFormat", __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// "file:line(op) " for the block copies.
#define MLOG_AT(op, fmt, ...) \
	syslog(LOG_ERR, "%s:%d(%s) " fmt, __FILE_NAME__, __LINE__, (op)__VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int kCopyBlock = 16384;
constexpr int kProgressFirst = 65;
constexpr int kProgressStep = 5;
constexpr size_t kPathMax = 4096;

uint32_t BlocksFor(uint64_t bytes)
{
	return static_cast<uint32_t>(bytes / UPDT_MSYS_BLOCK_SIZE + (bytes % UPDT_MSYS_BLOCK_SIZE != 0 ? 1 : 0));
}

// The images of gPatchInfo; never more than its room.
int ImageCount()
{
	if (gPatchInfoCount <= 0)
		return 0;
	return gPatchInfoCount < UPDT_PATCH_INFO_MAX ? gPatchInfoCount : UPDT_PATCH_INFO_MAX;
}

bool ImagePath(char (&out)[kPathMax], const PATCHINFO &info)
{
	return info.file && UPDTFormat(out, kPathMax, "%s/%s", UPDTPatchDir(), info.file);
}

bool BackupPath(char (&out)[kPathMax], const FisDirectoryEntry &entry)
{
	char name[sizeof(entry.name) + 1];
	UPDTEntryName(name, sizeof(name), entry);
	return UPDTFormat(out, kPathMax, "%s/%s/mtd_%s", UPDTPatchDir(), UPDT_FLASH_BACKUP_DIR, name);
}

// A backup is judged as the copy opens it: a link is not one.
bool IsRegularFile(const char *path, uint64_t *size = nullptr, bool noFollow = false)
{
	struct stat st;
	if ((noFollow ? lstat(path, &st) : stat(path, &st)) != 0 || !S_ISREG(st.st_mode))
		return false;
	if (size)
		*size = static_cast<uint64_t>(st.st_size);
	return true;
}

// An image is the file the patch files' check kept, whatever stands at its
// name now.
bool CheckedImage(const char *path, uint64_t *size = nullptr)
{
	off_t bytes = 0;
	if (UPDTPatchFileSize(path, &bytes) != 0)
		return false;
	if (size)
		*size = static_cast<uint64_t>(bytes);
	return true;
}

// Bytes of a partition of the planned size, as the driver lays it out.
uint64_t PartitionBytes(uint32_t size)
{
	return static_cast<uint64_t>(BlocksFor(size)) * UPDT_MSYS_BLOCK_SIZE;
}

// What dd if=source of=device bs=16384 does, in process: the device must exist
// already (dd would make a file in its place) and the source be a regular
// file, opened without waiting on a FIFO or, for a backup, following a link.
// What was written is read back before it counts. At most limit bytes are
// copied.
int CopyToDevice(const char *op, const char *source, bool backup, const char *device, uint64_t limit)
{
	const UPDTShownPath shown = UPDTShowPath(source);
	// An image is the one the patch files' check kept.
	qlibc::UniqueFd in(backup ? UPDTOpenRegular(source, true) : UPDTOpenPatchFile(source));
	if (!in) {
		MLOG_AT(op, "open [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
		return -1;
	}
	qlibc::UniqueFd out(open(device, O_WRONLY | O_CLOEXEC));
	if (!out) {
		MLOG_AT(op, "open [%s] error: (%d) %s.", device, errno, strerror(errno));
		return -1;
	}
	qlibc::UniqueMalloc<char> a(static_cast<char *>(malloc(kCopyBlock)));
	qlibc::UniqueMalloc<char> b(a ? static_cast<char *>(malloc(kCopyBlock)) : nullptr);
	if (!a || !b) {
		MLOG_AT(op, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(kCopyBlock), errno, strerror(errno));
		return -1;
	}
	uint64_t written = 0;
	while (written < limit) {
		size_t want = limit - written < kCopyBlock ? static_cast<size_t>(limit - written) : kCopyBlock;
		ssize_t n = UPDTReadAll(in.get(), a.get(), want);
		if (n < 0) {
			MLOG_AT(op, "read file [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
			return -1;
		}
		if (n == 0)
			break;
		if (!UPDTWriteAll(out.get(), a.get(), static_cast<size_t>(n))) {
			MLOG_AT(op, "write file [%s] error: (%d) %s.", device, errno, strerror(errno));
			return -1;
		}
		written += static_cast<uint64_t>(n);
	}
	if (close(out.release()) != 0) {
		MLOG_AT(op, "write file [%s] error: (%d) %s.", device, errno, strerror(errno));
		return -1;
	}
	qlibc::UniqueFd back(open(device, O_RDONLY | O_CLOEXEC));
	if (!back || lseek(in.get(), 0, SEEK_SET) != 0) {
		MLOG_AT(op, "open [%s] error: (%d) %s.", back ? shown.text : device, errno, strerror(errno));
		return -1;
	}
	for (uint64_t off = 0; off < written;) {
		size_t want = written - off < kCopyBlock ? static_cast<size_t>(written - off) : kCopyBlock;
		ssize_t n = UPDTReadAll(in.get(), a.get(), want);
		if (n <= 0 || UPDTReadAll(back.get(), b.get(), static_cast<size_t>(n)) != n) {
			MLOG_AT(op, "read file [%s] error: (%d) %s.", device, errno, strerror(errno));
			return -1;
		}
		if (memcmp(a.get(), b.get(), static_cast<size_t>(n)) != 0) {
			MLOG_AT(op, "compare file [%s] vs [%s] error at offset 0x%llu", shown.text, device,
				static_cast<unsigned long long>(off));
			return -1;
		}
		off += static_cast<uint64_t>(n);
	}
	return 0;
}

} // namespace

extern "C" int UPDTMSysGetPartitionInfo(FisDirectoryEntry *entries)
{
	if (!entries) {
		MLOG_FN("parameter error");
		return -1;
	}
	qlibc::UniqueFd fd(open(UPDT_MSYS_DEVICE, O_RDWR | O_CLOEXEC));
	if (!fd) {
		MLOG_FN("fail to open /dev/mtd0, errno = %d", errno);
		return -1;
	}
	UPDTMSysLayoutPair pairs[UPDT_MSYS_PARTITIONS];
	memset(pairs, 0, sizeof(pairs));
	if (ioctl(fd.get(), UPDT_MSYS_GET_LAYOUT, pairs) != 0) {
		MLOG_FN("fail to get partition information, errno = %d", errno);
		return -1;
	}
	uint32_t base = 0;
	for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
		FisDirectoryEntry &e = entries[i];
		memset(&e, 0, sizeof(e));
		if (gPatchInfo[i].part)
			strncpy(e.name, gPatchInfo[i].part, sizeof(e.name) - 1);
		e.flash_base = base;
		e.size = pairs[i].size;
		e.data_length = pairs[i].data_length;
		base += pairs[i].size;
	}
	return UPDT_MSYS_PARTITIONS;
}

extern "C" int UPDTMSysInitPatchInfo(const FisDirectoryEntry *entries, int count)
{
	const int n = ImageCount();
	// Entries go by position: each image needs its own.
	if (!entries || count <= 0 || count < n) {
		MLOG_FN("parameter error ");
		return -1;
	}
	gEraseBlockSize = UPDT_MSYS_BLOCK_SIZE;
	const uint32_t eb = gEraseBlockSize;
	syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", static_cast<int>(UPDT_MSYS_BLOCKS),
	       static_cast<int>(eb));
	uint64_t total = 0;
	for (int k = 0; k < n; ++k) {
		PATCHINFO &p = gPatchInfo[k];
		const FisDirectoryEntry &entry = entries[k];
		char path[kPathMax];
		uint64_t size = 0;
		const bool present = ImagePath(path, p) && CheckedImage(path, &size);
		uint32_t nblock;
		if (!present) {
			MLOG_FN("file [%s] not included in the patch package ", p.file ? p.file : "");
			p.size = entry.size;
			p.datalen = entry.data_length;
			nblock = BlocksFor(p.datalen);
			p.fneedupdate = 0;
		} else {
			p.datalen = static_cast<uint32_t>(size);
			nblock = BlocksFor(size);
			p.size = entry.size;
			p.fneedupdate = 1;
		}
		p.balance = static_cast<int32_t>(p.size / eb - nblock);
		p.start = entry.flash_base;
		p.delta = 0;
		total += nblock;
		syslog(LOG_ERR,
		       "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
		       "balance[%d] fneedupdate[%d]",
		       p.part ? p.part : "", p.file ? p.file : "", p.start, static_cast<int>(p.size),
		       static_cast<unsigned long>(p.datalen), static_cast<int>(nblock), p.balance, p.fneedupdate);
	}
	if (total >= UPDT_MSYS_BLOCKS + 1) {
		MLOG_FN("the binary size exceeds flash size limit(total = %d blocks)", static_cast<int>(total));
		return -1;
	}
	return 0;
}

namespace {

// The format, then the partition request; *formatted tells whether the format
// went through, since the old layout is gone from then on.
int FormatAndPartition(const uint32_t *blocks, int count, bool *formatted)
{
	*formatted = false;
	if (!blocks || count != UPDT_MSYS_PARTITIONS) {
		MLOG_FORMAT("parameter error");
		return -1;
	}
	// A layout the device cannot hold would fail only after the format.
	uint64_t sum = 0;
	for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i)
		sum += blocks[i];
	if (sum > UPDT_MSYS_BLOCKS) {
		MLOG_FORMAT("parameter error");
		return -1;
	}
	uint32_t counts[UPDT_MSYS_PARTITIONS];
	memcpy(counts, blocks, sizeof(counts));
	qlibc::UniqueFd fd(open(UPDT_MSYS_DEVICE, O_RDWR | O_CLOEXEC));
	if (!fd) {
		MLOG_FORMAT("failed to open /dev/mtd0, errno = %d", errno);
		return -1;
	}
	if (ioctl(fd.get(), UPDT_MSYS_FORMAT, static_cast<unsigned long>(UPDT_MSYS_BLOCKS)) != 0) {
		MLOG_FORMAT("failed to format, errno = %d", errno);
		return -1;
	}
	*formatted = true;
	if (ioctl(fd.get(), UPDT_MSYS_PARTITION, counts) != 0) {
		MLOG_FORMAT("failed to partition, errno = %d", errno);
		return -1;
	}
	return 0;
}

} // namespace

extern "C" int UPDTMSysFormat(const uint32_t *blocks, int count)
{
	bool formatted;
	return FormatAndPartition(blocks, count, &formatted);
}

extern "C" int UPDTMSysDoPatch(const FisDirectoryEntry *entries, int count, int *repartitioned)
{
	const char *op = __func__;
	const int n = ImageCount();
	if (!entries || count <= 0 || count < n || !repartitioned) {
		MLOG_FN("parameter error ");
		return -1;
	}
	bool resize = false;
	for (int k = 0; k < n; ++k)
		resize = resize || gPatchInfo[k].balance < 0;
	if (resize) {
		MLOG_FN("NEED RE-PARTITION!!");
		char path[kPathMax];
		if (gIsGroupUpdate) {
			// No backups are taken in group mode.
			for (int k = 0; k < n; ++k) {
				if (!ImagePath(path, gPatchInfo[k]) || !CheckedImage(path)) {
					MLOG_FN("failed to update. [%s] does not exist",
						gPatchInfo[k].file ? gPatchInfo[k].file : "");
					return -1;
				}
			}
		}
		// The new layout has all eight partitions.
		if (n != UPDT_MSYS_PARTITIONS || ErrUPDTAdjustPartitionSize(gPatchInfo, n) != 0) {
			MLOG_FN("fail to resize");
			return -1;
		}
		uint32_t counts[UPDT_MSYS_PARTITIONS];
		for (int j = 0; j < UPDT_MSYS_PARTITIONS; ++j)
			counts[j] = BlocksFor(gPatchInfo[j].size);
		// The format leaves every partition empty: each must have its
		// image, or its backup, and room for it before anything is lost.
		for (int k = 0; k < n; ++k) {
			uint64_t need = 0;
			if (!ImagePath(path, gPatchInfo[k]) || !CheckedImage(path, &need)) {
				if (!BackupPath(path, entries[k]) || !IsRegularFile(path, nullptr, true)) {
					MLOG_FN("failed to update. [%s] does not exist", UPDTShowPath(path).text);
					return -1;
				}
				need = entries[k].data_length;
			}
			if (need > static_cast<uint64_t>(counts[k]) * UPDT_MSYS_BLOCK_SIZE) {
				MLOG_FN("[%s] does not fit partition [%s]", UPDTShowPath(path).text,
					gPatchInfo[k].part ? gPatchInfo[k].part : "");
				MLOG_FN("fail to resize");
				return -1;
			}
		}
		// Once formatted the old layout is gone: the roll-back must
		// format back to it even when the partition request failed.
		bool formatted = false;
		const int r = FormatAndPartition(counts, UPDT_MSYS_PARTITIONS, &formatted);
		if (formatted)
			*repartitioned = 1;
		if (r != 0) {
			MLOG_FN("fail to resize");
			return -1;
		}
	}
	for (int j = 0; j < n; ++j) {
		const PATCHINFO &e = gPatchInfo[j];
		const char *part = e.part ? e.part : "";
		if (!*repartitioned && e.fneedupdate != 1) {
			syslog(LOG_ERR, "%s: skip updating [%s]", op, part);
			continue;
		}
		char source[kPathMax];
		bool backup = false;
		if (!ImagePath(source, e) || !CheckedImage(source)) {
			backup = true;
			if (!BackupPath(source, entries[j])) {
				MLOG_FN("failed to update. [%s] does not exist", UPDTShowPath(source).text);
				return -1;
			}
		}
		char device[32];
		snprintf(device, sizeof(device), "/dev/mtd%d", j);
		syslog(LOG_ERR, "szCmd=[/bin/dd if=\"%s\" of=\"%s\" bs=%d]", UPDTShowPath(source).text, device,
		       kCopyBlock);
		// A backup is as long as the old partition: in a partition the new
		// layout made smaller only its data, which the planning fitted, goes.
		const uint64_t limit = backup && *repartitioned ? PartitionBytes(e.size) : UINT64_MAX;
		if (CopyToDevice(op, source, backup, device, limit) != 0)
			return -1;
		UPDTSetProgress(UPDT_PHASE_FLASH, kProgressFirst + kProgressStep * j);
		syslog(LOG_ERR, "%s: Finish updating [%s]", op, part);
	}
	return 0;
}

extern "C" int UPDTMSysRollBack(const FisDirectoryEntry *entries, int count, int repartitioned)
{
	const char *op = __func__;
	const int n = ImageCount();
	if (!entries || count <= 0 || count < n || (repartitioned == 1 && count < UPDT_MSYS_PARTITIONS)) {
		MLOG_FN("parameter error ");
		return -1;
	}
	char backup[kPathMax];
	if (repartitioned == 1) {
		// The format takes what the writing left: only with every backup at hand.
		for (int i = 0; i < n; ++i) {
			if (!BackupPath(backup, entries[i]) || !IsRegularFile(backup, nullptr, true)) {
				MLOG_FN("failed to roll back. [%s] does not exist", UPDTShowPath(backup).text);
				return -1;
			}
		}
		uint32_t counts[UPDT_MSYS_PARTITIONS];
		for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i)
			counts[i] = BlocksFor(entries[i].size);
		if (UPDTMSysFormat(counts, UPDT_MSYS_PARTITIONS) != 0) {
			MLOG_FN("fail to resize");
			return -1;
		}
	}
	for (int i = 0; i < n; ++i) {
		if (!BackupPath(backup, entries[i])) {
			MLOG_FN("failed to roll back. [%s] does not exist", UPDTShowPath(backup).text);
			return -1;
		}
		char device[32];
		snprintf(device, sizeof(device), "/dev/mtd%d", i);
		MLOG_FN("command=[/bin/dd if=\"%s\" of=\"%s\" bs=%d]", UPDTShowPath(backup).text, device, kCopyBlock);
		if (CopyToDevice(op, backup, true, device, UINT64_MAX) != 0)
			return -1;
		UPDTSetProgress(UPDT_PHASE_FLASH, kProgressFirst + kProgressStep * i);
		syslog(LOG_ERR, "%s: Finish updating [%s]", op, gPatchInfo[i].part ? gPatchInfo[i].part : "");
	}
	return 0;
}
