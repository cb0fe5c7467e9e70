// Flash partitions of systems without a boot device: writing of the planned
// images with three attempts each, roll-back from the backups and settling
// from the set an interrupted run left, and the block copies shared with the
// boot-loader rewrite and the backup set.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "raii.h"
#include "updater.h"
#include "updater_chain_internal.h"
#include "updater_file_internal.h"
#include "updater_flash_internal.h"
#include "updater_patch_files.h"

// "name(line): " with the operation's own name, as the flash messages carry it.
#define FLOG_FN(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// "op(line): " for a step split out of the operation op.
#define FLOG_AS(op, fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, (op), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// "file:line(op) " where op is the operation (or the device) the message is about.
#define FLOG_AT(op, fmt, ...) \
	syslog(LOG_ERR, "%s:%d(%s) " fmt, __FILE_NAME__, __LINE__, (op)__VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int kRestoreBlock = 131072;
constexpr int kWriteBlock = 0x4000;
constexpr int kVerifyBlock = 0x2000;
constexpr uint32_t kEraseChunk = 0x80000;
constexpr int kAttempts = 3;
constexpr int kProgressBase = 60;
constexpr int kProgressSpan = 40;
// Progress weights per byte: erase 5, write 1, verify 1, against 7.7 per image byte.
constexpr uint64_t kEraseWeight = 5;
constexpr uint64_t kWrittenWeight = 2;
constexpr double kTotalWeight = 7.7;
constexpr size_t kPathMax = 256;

void SetFlashProgress()
{
	uint64_t value = kProgressBase;
	if (gllFlashBytesTotal)
		value += gllFlashBytesDone * kProgressSpan / gllFlashBytesTotal;
	UPDTSetProgress(UPDT_PHASE_FLASH, value > 100 ? 100 : static_cast<int>(value));
}

// A saved copy to write back: a regular file, opened without following a
// link or waiting on a FIFO; logged on failure.
qlibc::UniqueFd OpenSaved(const char *op, const char *file)
{
	qlibc::UniqueFd in(UPDTOpenRegular(file, true));
	if (!in)
		FLOG_AT(op, "open [%s] error: (%d) %s.", UPDTShowPath(file).text, errno, strerror(errno));
	return in;
}

// Writes the whole of the saved file in onto device in blocks of block bytes,
// then reads the device back against it. The device must exist already.
int WriteBack(const char *op, qlibc::UniqueFd in, const char *file, const char *device, int block)
{
	const UPDTShownPath shown = UPDTShowPath(file);
	qlibc::UniqueFd out(open(device, O_WRONLY | O_CLOEXEC));
	if (!out) {
		FLOG_AT(op, "open [%s] error: (%d) %s.", device, errno, strerror(errno));
		return -1;
	}
	qlibc::UniqueMalloc<char> a(static_cast<char *>(malloc(block)));
	qlibc::UniqueMalloc<char> b(static_cast<char *>(malloc(block)));
	if (!a || !b) {
		FLOG_AT(op, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(block), errno, strerror(errno));
		return -1;
	}
	int64_t written = 0;
	for (;;) {
		ssize_t n = UPDTReadAll(in.get(), a.get(), block);
		if (n < 0) {
			FLOG_AT(op, "read file [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
			return -1;
		}
		if (n == 0)
			break;
		if (!UPDTWriteAll(out.get(), a.get(), n)) {
			FLOG_AT(op, "write file [%s] error: (%d) %s.", device, errno, strerror(errno));
			return -1;
		}
		written += n;
	}
	out.reset();
	// A NOR device that did not erase ANDs the bytes: only a read-back tells.
	qlibc::UniqueFd back(open(device, O_RDONLY | O_CLOEXEC));
	if (!back || lseek(in.get(), 0, SEEK_SET) != 0) {
		FLOG_AT(op, "open [%s] error: (%d) %s.", device, errno, strerror(errno));
		return -1;
	}
	for (int64_t off = 0; off < written;) {
		ssize_t n = UPDTReadAll(in.get(), a.get(), block);
		if (n <= 0 || UPDTReadAll(back.get(), b.get(), n) != n) {
			FLOG_AT(op, "read file [%s] error: (%d) %s.", device, errno, strerror(errno));
			return -1;
		}
		if (memcmp(a.get(), b.get(), n) != 0) {
			FLOG_AT(op, "compare file [%s] vs [%s] error at offset 0x%" PRId64, shown.text, device, off);
			return -1;
		}
		off += n;
	}
	return 0;
}

} // namespace

int UPDTDumpDevice(const char *device, const char *file, int blockSize)
{
	if (!device || !file || blockSize <= 0) {
		FLOG_FN("parameter error ");
		return -1;
	}
	const UPDTShownPath shown = UPDTShowPath(file);
	struct mtd_info_user info;
	if (QUORMTDGetDeviceInfo(device, &info, sizeof(info)) != 0)
		return -1;
	qlibc::UniqueFd in(open(device, O_RDONLY | O_CLOEXEC));
	if (!in) {
		FLOG_AT(__func__, "open [%s] error: (%d) %s.", device, errno, strerror(errno));
		return -1;
	}
	if (unlink(file) != 0 && errno != ENOENT) {
		FLOG_AT(__func__, "remove [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
		return -1;
	}
	qlibc::UniqueFd out(open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	if (!out) {
		FLOG_AT(__func__, "open [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
		return -1;
	}
	qlibc::UniqueMalloc<char> a(static_cast<char *>(malloc(blockSize)));
	qlibc::UniqueMalloc<char> b(static_cast<char *>(malloc(blockSize)));
	if (!a || !b) {
		FLOG_AT(__func__, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(blockSize), errno,
			strerror(errno));
		return -1;
	}
	uint64_t copied = 0;
	for (;;) {
		ssize_t n = UPDTReadAll(in.get(), a.get(), blockSize);
		if (n < 0) {
			FLOG_AT(__func__, "read file [%s] error: (%d) %s.", device, errno, strerror(errno));
			return -1;
		}
		if (n == 0)
			break;
		if (!UPDTWriteAll(out.get(), a.get(), n)) {
			FLOG_AT(__func__, "write file [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
			return -1;
		}
		copied += static_cast<uint64_t>(n);
	}
	in.reset();
	if (fsync(out.get()) != 0 || close(out.release()) != 0) {
		FLOG_AT(__func__, "write file [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
		return -1;
	}
	if (copied != info.size) {
		FLOG_AT(__func__, "backup [%s] holds %" PRIu64 " bytes, device [%s] %u", shown.text, copied, device,
			info.size);
		return -1;
	}
	// The backup is all the roll-back has: read both again before trusting it.
	qlibc::UniqueFd saved(open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	qlibc::UniqueFd again(open(device, O_RDONLY | O_CLOEXEC));
	if (!saved || !again) {
		FLOG_AT(__func__, "open [%s] error: (%d) %s.", saved ? device : shown.text, errno, strerror(errno));
		return -1;
	}
	for (uint64_t off = 0;;) {
		ssize_t n = UPDTReadAll(saved.get(), a.get(), blockSize);
		if (n < 0) {
			FLOG_AT(__func__, "read file [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
			return -1;
		}
		if (n == 0) {
			if (off == copied)
				break;
			FLOG_AT(__func__, "read file [%s] only %" PRIu64 " bytes", shown.text, off);
			return -1;
		}
		if (UPDTReadAll(again.get(), b.get(), n) != n) {
			FLOG_AT(__func__, "read file [%s] error: (%d) %s.", device, errno, strerror(errno));
			return -1;
		}
		if (memcmp(a.get(), b.get(), n) != 0) {
			FLOG_AT(__func__, "compare file [%s] vs [%s] error at offset 0x%" PRIu64, shown.text, device,
				off);
			return -1;
		}
		off += static_cast<uint64_t>(n);
	}
	return 0;
}

int UPDTRestoreDevice(const char *file, const char *device, int blockSize)
{
	if (!file || !device || blockSize <= 0) {
		FLOG_FN("parameter error ");
		return -1;
	}
	// Nothing is erased before the saved copy is known to be readable.
	qlibc::UniqueFd in = OpenSaved(__func__, file);
	if (!in)
		return -1;
	if (QUORMTDUnlock(device) != 0) {
		syslog(LOG_ERR, "%s: unlock [%s] fail", __func__, device);
		return -1;
	}
	if (QUORMTDErasePartition(device) != 0) {
		syslog(LOG_ERR, "%s: QUORMTDErasePartition() fail", __func__);
		return -1;
	}
	return WriteBack(__func__, std::move(in), file, device, blockSize);
}

namespace {

// The two opens of a block copy or compare; device opened with deviceFlags.
bool OpenSourceAndDevice(const char *op, const char *source, const char *device, int deviceFlags,
			 qlibc::UniqueFd &in, qlibc::UniqueFd &dev)
{
	in.reset(UPDTOpenPatchFile(source));
	if (!in) {
		FLOG_AT(op, "open [%s] error: (%d) %s.", UPDTShowPath(source).text, errno, strerror(errno));
		return false;
	}
	dev.reset(open(device, deviceFlags | O_CLOEXEC));
	if (!dev) {
		FLOG_AT(op, "open [%s] error: (%d) %s.", device, errno, strerror(errno));
		return false;
	}
	return true;
}

// A source shorter than the length still counts as done: it is only logged.
void LogShortSource(const char *op, const char *source, int64_t done, int64_t length)
{
	if (done != length)
		FLOG_AT(op, "read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", UPDTShowPath(source).text,
			static_cast<long long>(done), static_cast<long long>(length), errno, strerror(errno));
}

} // namespace

extern "C" int UPDTCopyFile(const char *source, const char *device, int64_t length, int blockSize)
{
	if (!source || !device || length <= 0 || blockSize <= 0)
		return -1;
	qlibc::UniqueFd in, out;
	if (!OpenSourceAndDevice(__func__, source, device, O_WRONLY, in, out))
		return -1;
	qlibc::UniqueMalloc<char> buf(static_cast<char *>(malloc(blockSize)));
	if (!buf) {
		FLOG_AT(__func__, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(blockSize), errno,
			strerror(errno));
		return -1;
	}
	int64_t copied = 0;
	for (;;) {
		errno = 0;
		ssize_t n = UPDTReadAll(in.get(), buf.get(), blockSize);
		if (n < 0) {
			FLOG_AT(__func__, "read file [%s] error: (%d) %s.", UPDTShowPath(source).text, errno,
				strerror(errno));
			return -1;
		}
		if (n == 0)
			break;
		if (!UPDTWriteAll(out.get(), buf.get(), n)) {
			FLOG_AT(__func__, "write file [%s] error: (%d) %s.", device, errno, strerror(errno));
			return -1;
		}
		copied += n;
		gllFlashBytesDone += static_cast<uint64_t>(n);
	}
	LogShortSource(__func__, source, copied, length);
	return 0;
}

namespace {
// Two blocks of size bytes for a compare; false (logged for op) without them.
bool CompareBlocks(const char *op, size_t size, qlibc::UniqueMalloc<char> &a, qlibc::UniqueMalloc<char> &b)
{
	a.reset(static_cast<char *>(malloc(size)));
	b.reset(a ? static_cast<char *>(malloc(size)) : nullptr);
	if (!a || !b)
		FLOG_AT(op, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(size), errno, strerror(errno));
	return a && b;
}
} // namespace

extern "C" int UPDTVerifyFile(const char *source, const char *device, int64_t length, int blockSize)
{
	if (!source || !device || length <= 0 || blockSize <= 0)
		return -1;
	const UPDTShownPath shown = UPDTShowPath(source);
	qlibc::UniqueFd in, dev;
	if (!OpenSourceAndDevice(__func__, source, device, O_RDONLY, in, dev))
		return -1;
	qlibc::UniqueMalloc<char> a, b;
	if (!CompareBlocks(__func__, static_cast<size_t>(blockSize), a, b))
		return -1;
	int64_t compared = 0;
	for (;;) {
		errno = 0;
		ssize_t n = UPDTReadAll(in.get(), a.get(), blockSize);
		if (n < 0) {
			FLOG_AT(__func__, "read file [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
			return -1;
		}
		if (n == 0)
			break;
		if (UPDTReadAll(dev.get(), b.get(), n) != n) {
			FLOG_AT(__func__, "read file [%s] error: (%d) %s.", device, errno, strerror(errno));
			return -1;
		}
		if (memcmp(a.get(), b.get(), n) != 0) {
			FLOG_AT(__func__, "compare file [%s] vs [%s] error at offset 0x%lld", shown.text, device,
				static_cast<long long>(compared));
			return -1;
		}
		compared += n;
		gllFlashBytesDone += static_cast<uint64_t>(n);
	}
	LogShortSource(__func__, source, compared, length);
	return 0;
}

int UPDTCheckPartitionBounds(const FisDirectoryEntry *entries, int count)
{
	if (!entries || count <= 0) {
		FLOG_FN("parameter error ");
		return -1;
	}
	for (int i = 0; i < count; ++i) {
		char name[sizeof(entries[i].name) + 1];
		UPDTEntryName(name, sizeof(name), entries[i]);
		const char *device = SzUPDTGetDeviceByName(name);
		if (!device)
			continue; // the backup names it
		struct mtd_info_user info;
		if (QUORMTDGetDeviceInfo(device, &info, sizeof(info)) != 0) {
			FLOG_FN("fail to get device info of [%s]", device);
			return -1;
		}
		// The kernel keeps the bounds of an interrupted resize until reboot:
		// a copy of such a device is not the partition the directory names.
		if (info.size != entries[i].size) {
			FLOG_FN("partition [%s] is 0x%08X bytes on [%s] but 0x%08X in the directory; reboot before "
				"upgrading",
				name, info.size, device, entries[i].size);
			return -1;
		}
	}
	return 0;
}

// Whether the device holds the bytes of the saved copy file, size bytes, read
// as the backup reads it: 1 yes, 0 no (another size or other bytes), -1
// (logged) when either cannot be read.
int UPDTSameAsSaved(const char *op, const char *file, const char *device, uint32_t size)
{
	qlibc::UniqueFd saved = OpenSaved(op, file);
	if (!saved)
		return -1;
	struct mtd_info_user info;
	if (QUORMTDGetDeviceInfo(device, &info, sizeof(info)) != 0) {
		FLOG_AT(op, "fail to get device info of [%s]", device);
		return -1;
	}
	if (info.size != size)
		return 0;
	qlibc::UniqueFd dev(open(device, O_RDONLY | O_CLOEXEC));
	if (!dev) {
		FLOG_AT(op, "open [%s] error: (%d) %s.", device, errno, strerror(errno));
		return -1;
	}
	qlibc::UniqueMalloc<char> a, b;
	if (!CompareBlocks(op, kUpdtFlashBackupBlock, a, b))
		return -1;
	for (uint32_t off = 0; off < size;) {
		const size_t want = std::min<size_t>(size - off, kUpdtFlashBackupBlock);
		if (UPDTReadAll(saved.get(), a.get(), want) != static_cast<ssize_t>(want)) {
			FLOG_AT(op, "read file [%s] error: (%d) %s.", file, errno, strerror(errno));
			return -1;
		}
		if (UPDTReadAll(dev.get(), b.get(), want) != static_cast<ssize_t>(want)) {
			FLOG_AT(op, "read file [%s] error: (%d) %s.", device, errno, strerror(errno));
			return -1;
		}
		if (memcmp(a.get(), b.get(), want) != 0)
			return 0;
		off += static_cast<uint32_t>(want);
	}
	return 1;
}

namespace {

enum class Attempt { Done, Retry, GiveUp, Abort };

// One attempt at entry's partition: unlock, erase, write, verify, register.
// Retry: try again; GiveUp: the final failure now; Abort: -1 without more.
Attempt WriteEntry(const char *op, const PATCHINFO &entry, const char *device, const char *source,
		   ssize_t attempt)
{
	if (QUORMTDUnlock(device) != 0) {
		syslog(LOG_ERR, "%s: unlock [%s] fail", op, device);
		return Attempt::Retry;
	}
	FLOG_AT(op, "Try to Erase MTD Partition(%s), [%zd/%d]...", device, attempt, kAttempts);
	struct mtd_info_user info;
	if (QUORMTDGetDeviceInfo(device, &info, sizeof(info)) != 0) {
		syslog(LOG_ERR, "Failed to get information of the device [%s]!!\n", device);
		return Attempt::GiveUp;
	}
	// An erase size of 0 cannot divide the rest either: no erase is possible.
	if (info.erasesize == 0 || info.erasesize > kEraseChunk) {
		FLOG_AT(device, "ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!");
		return Attempt::GiveUp;
	}
	const uint32_t chunks = info.size / kEraseChunk;
	const uint32_t rest = info.size % kEraseChunk;
	if (rest % info.erasesize != 0) {
		syslog(LOG_ERR, "%s: QUORMTDErasePartition() fail, Erase MTD rest of size fail !!", op);
		return Attempt::Retry;
	}
	qlibc::UniqueFd fd(QUORMTDOpenPartition(device, O_RDWR));
	if (!fd)
		return Attempt::Abort;
	// A range that did not erase is left to the verification to find.
	auto erase = [&](uint32_t offset, uint32_t length) {
		if (QUORMTDErasePartitionRange(fd.get(), device, offset, length) != 0)
			syslog(LOG_ERR, "%s: QUORMTDErasePartitionRange() %d - %d fail", op, static_cast<int>(offset),
			       static_cast<int>(offset + length));
		gllFlashBytesDone += kEraseWeight * length;
		SetFlashProgress();
	};
	for (uint32_t i = 0; i < chunks; ++i)
		erase(i * kEraseChunk, kEraseChunk);
	for (uint32_t i = 0; i < rest / info.erasesize; ++i)
		erase(chunks * kEraseChunk + i * info.erasesize, info.erasesize);
	fd.reset();
	gllFlashBytesBase += kEraseWeight * info.size;

	FLOG_AT(op, "Try to Write MTD Partition(%s), [%zd/%d]...", device, attempt, kAttempts);
	if (UPDTCopyFile(source, device, entry.datalen, kWriteBlock) != 0)
		return Attempt::Retry;
	FLOG_AT(op, "Try to Verify MTD Partition(%s), [%zd/%d]...", device, attempt, kAttempts);
	if (UPDTVerifyFile(source, device, entry.datalen, kVerifyBlock) != 0)
		return Attempt::Retry;

	FisEntryModify modify;
	memset(&modify, 0, sizeof(modify));
	strncpy(modify.name, entry.part, sizeof(modify.name) - 1);
	modify.start = entry.start;
	modify.size = entry.size;
	modify.data_length = entry.datalen;
	if (QUORMTDModifyFISEntry(gszDevMtdPartition, &modify) != 0) {
		syslog(LOG_ERR, "%s: QUORMTDModifyFISEntry() fail", op);
		return Attempt::Abort;
	}
	return Attempt::Done;
}

// What the last writing did, for its roll-back: the entries of gPatchInfo it
// changed the flash for (a resize, erase, write or directory rewrite was asked
// for them, or a resize reached into their old place), and the entry it took
// first (the directory partition's), or -1.
bool gTouched[UPDT_PATCH_INFO_MAX];
int gTakenFirst = -1;
// The entries of gPatchInfo the last writing wrote and verified.
bool gWritten[UPDT_PATCH_INFO_MAX];

// The entries in the order the writing takes them: first before the others.
void EntryOrder(int n, int first, int (&order)[UPDT_PATCH_INFO_MAX])
{
	int at = 0;
	if (first >= 0 && first < n)
		order[at++] = first;
	for (int k = 0; k < n; ++k)
		if (k != first)
			order[at++] = k;
}

// The directory entry of part, found without a message; nullptr when none.
const FisDirectoryEntry *OldEntry(const char *part, const FisDirectoryEntry *entries, int count)
{
	for (int i = 0; part && i < count; ++i) {
		char name[sizeof(entries[i].name) + 1];
		UPDTEntryName(name, sizeof(name), entries[i]);
		if (UPDTSameName(name, part))
			return &entries[i];
	}
	return nullptr;
}

// Entry k is about to be resized to its planned place: it counts as changed,
// and so does every other entry whose old place that place reaches into.
void MarkResized(int k, int n, const FisDirectoryEntry *entries, int count)
{
	gTouched[k] = true;
	const uint64_t start = gPatchInfo[k].start;
	const uint64_t end = start + gPatchInfo[k].size;
	for (int j = 0; j < n; ++j) {
		const FisDirectoryEntry *old = j == k ? nullptr : OldEntry(gPatchInfo[j].part, entries, count);
		if (old && old->size && start < uint64_t{old->flash_base} + old->size && old->flash_base < end)
			gTouched[j] = true;
	}
}

// The backup of entry's partition, named after its directory entry (or, with
// none, after the entry itself); false when the path would not fit.
bool BackupFile(char (&file)[kPathMax], const PATCHINFO &entry, const FisDirectoryEntry *entries, int count)
{
	char name[sizeof(entries[0].name) + 1];
	const FisDirectoryEntry *old = OldEntry(entry.part, entries, count);
	if (old)
		UPDTEntryName(name, sizeof(name), *old);
	else
		snprintf(name, sizeof(name), "%s", entry.part ? entry.part : "");
	return UPDTFormat(file, kPathMax, "%s/%s/mtd_%s", UPDTPatchDir(), UPDT_FLASH_BACKUP_DIR, name);
}

// The roll-back stopped at order[failed]: the partitions the writing changed
// from there on keep what it left. Each is named with its backup; -1.
int Unrestored(const char *op, const FisDirectoryEntry *entries, int count, const int *order, int failed, int n)
{
	for (int i = failed; i < n; ++i) {
		const PATCHINFO &e = gPatchInfo[order[i]];
		if (!gTouched[order[i]])
			continue;
		char file[kPathMax];
		const bool named = BackupFile(file, e, entries, count);
		syslog(LOG_ERR, "%s: partition [%s] may be inconsistent, its backup is [%s]", op, e.part ? e.part : "",
		       named ? UPDTShowPath(file).text : "");
	}
	return -1;
}

// Whether device starts with the bytes of the open file saved (read from
// where it stands to its end): 1 yes, 0 no (or the device cannot be read),
// -1 (logged) when the file cannot be read. The file is left at its start.
int HoldsFile(const char *op, int saved, const char *file, const char *device)
{
	const UPDTShownPath shown = UPDTShowPath(file);
	qlibc::UniqueMalloc<char> a, b;
	if (!CompareBlocks(op, kRestoreBlock, a, b))
		return -1;
	qlibc::UniqueFd dev(open(device, O_RDONLY | O_CLOEXEC));
	int same = dev ? 1 : 0;
	while (same == 1) {
		const ssize_t n = UPDTReadAll(saved, a.get(), kRestoreBlock);
		if (n < 0) {
			FLOG_AT(op, "read file [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
			return -1;
		}
		if (n == 0)
			break;
		if (UPDTReadAll(dev.get(), b.get(), n) != n || memcmp(a.get(), b.get(), n) != 0)
			same = 0;
	}
	if (lseek(saved, 0, SEEK_SET) != 0) {
		FLOG_AT(op, "read file [%s] error: (%d) %s.", shown.text, errno, strerror(errno));
		return -1;
	}
	return same;
}

// Whether the directory on flash gives old's partition another place, size
// or length than old does (a directory that cannot be read counts as one).
bool EntryDiffers(const FisDirectoryEntry &old)
{
	int bytes = 0;
	if (QUORMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &bytes) < 0 || bytes <= 0)
		return true;
	qlibc::UniqueMalloc<FisDirectoryEntry> now(static_cast<FisDirectoryEntry *>(malloc(bytes)));
	const int n = now ? QUORMTDGetPartitionInfo(gszDevMtdPartition, now.get(), bytes, &bytes) : -1;
	if (n <= 0)
		return true;
	char name[sizeof(old.name) + 1];
	UPDTEntryName(name, sizeof(name), old);
	const int idx = GetIdxByName(name, now.get(), n);
	if (idx < 0)
		return true;
	const FisDirectoryEntry &e = now.get()[idx];
	return e.flash_base != old.flash_base || e.size != old.size || e.data_length != old.data_length;
}

// Puts the partition of directory entry old on device back from its backup:
// its old place, then the erase, write and read-back (skipped with
// onlyIfChanged when the device holds the backup already), then its
// directory entry (always with entryAlways, otherwise only when it was
// rewritten or the directory gives it another place). false (logged).
bool PutBack(const char *op, const FisDirectoryEntry &old, const char *device, bool onlyIfChanged, bool entryAlways)
{
	char name[sizeof(old.name) + 1];
	UPDTEntryName(name, sizeof(name), old);
	char file[kPathMax];
	if (!UPDTFormat(file, sizeof(file), "%s/%s/mtd_%s", UPDTPatchDir(), UPDT_FLASH_BACKUP_DIR, name)) {
		FLOG_AS(op, "path too long [%s/%s/mtd_%s]", gszUpdaterDir, UPDT_FLASH_BACKUP_DIR, name);
		return false;
	}
	// Without its backup the partition is not erased.
	qlibc::UniqueFd saved = OpenSaved(op, file);
	if (!saved)
		return false;
	if (QUORMTDModifyPartitionSize(device, old.flash_base, old.size) != 0) {
		syslog(LOG_ERR, "%s: QUORMTDModifyPartitionSize() fail", op);
		return false;
	}
	// A partition that holds its backup is not erased: an erase or write
	// that fails there would lose a partition that was whole.
	const int holds = onlyIfChanged ? HoldsFile(op, saved.get(), file, device) : 0;
	if (holds < 0)
		return false;
	if (holds == 1) {
		syslog(LOG_ERR, "%s: [%s] holds its backup, not rewritten", op, name);
	} else {
		if (QUORMTDUnlock(device) != 0) {
			syslog(LOG_ERR, "%s: unlock [%s] fail", op, device);
			return false;
		}
		FLOG_AT(op, "QUORMTDErasePartition(%s)...", device);
		if (QUORMTDErasePartition(device) != 0) {
			syslog(LOG_ERR, "%s: QUORMTDErasePartition() fail", op);
			return false;
		}
		FLOG_AS(op, "command=[/bin/dd if=\"%s\" of=\"%s\" bs=%d]", UPDTShowPath(file).text, device,
			kRestoreBlock);
		if (WriteBack(op, std::move(saved), file, device, kRestoreBlock) != 0)
			return false;
	}
	if (!entryAlways && holds == 1 && !EntryDiffers(old))
		return true;
	FisEntryModify modify;
	memset(&modify, 0, sizeof(modify));
	UPDTEntryName(modify.name, sizeof(modify.name), old);
	modify.start = old.flash_base;
	modify.size = old.size;
	modify.data_length = old.data_length;
	if (QUORMTDModifyFISEntry(gszDevMtdPartition, &modify) != 0) {
		syslog(LOG_ERR, "%s: QUORMTDModifyFISEntry() fail", op);
		return false;
	}
	return true;
}

// Whether a partition to write would share a flash byte with another one as
// the writing leaves them (the planned place of each written partition, the
// directory's of the rest): its erase would take the other's bytes. Logged.
bool SharesBytes(const FisDirectoryEntry *entries, int count, int n)
{
	auto overlap = [](uint64_t a, uint64_t aSize, uint64_t b, uint64_t bSize) {
		return aSize && bSize && a < b + bSize && b < a + aSize;
	};
	auto written = [n](const char *name) {
		for (int j = 0; j < n; ++j)
			if (gPatchInfo[j].fneedupdate != 0 && gPatchInfo[j].part && UPDTSameName(gPatchInfo[j].part, name))
				return true;
		return false;
	};
	for (int k = 0; k < n; ++k) {
		const PATCHINFO &e = gPatchInfo[k];
		if (e.fneedupdate == 0)
			continue;
		const char *other = nullptr;
		for (int j = k + 1; j < n && !other; ++j)
			if (gPatchInfo[j].fneedupdate != 0 && overlap(e.start, e.size, gPatchInfo[j].start, gPatchInfo[j].size))
				other = gPatchInfo[j].part;
		char name[sizeof(entries[0].name) + 1];
		for (int i = 0; i < count && !other; ++i) {
			UPDTEntryName(name, sizeof(name), entries[i]);
			if (!written(name) && overlap(e.start, e.size, entries[i].flash_base, entries[i].size))
				other = name;
		}
		if (other) {
			FLOG_AS("UPDTDoPatch", "partitions [%s] and [%s] would share flash bytes", e.part, other);
			return true;
		}
	}
	return false;
}

// Whether the partition starts with this patch's image for it: one the plan
// kept because it holds that image already.
bool HoldsPatchImage(const char *op, const PATCHINFO &e, const char *device)
{
	char source[kPathMax];
	struct stat st;
	if (!e.file || !UPDTFormat(source, sizeof(source), "%s/%s", UPDTPatchDir(), e.file) ||
	    stat(source, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
		return false;
	qlibc::UniqueFd in(UPDTOpenPatchFile(source));
	return in && HoldsFile(op, in.get(), source, device) == 1;
}

} // namespace

extern "C" int UPDTDoPatch(const FisDirectoryEntry *entries, int count)
{
	const char *op = __func__;
	if (!entries || count <= 0) {
		FLOG_FN("parameter error ");
		return -1;
	}
	memset(gTouched, 0, sizeof(gTouched));
	memset(gWritten, 0, sizeof(gWritten));
	gTakenFirst = -1;
	if (UPDTBackupReused())
		std::fill(std::begin(gTouched), std::end(gTouched), true);
	if (gPatchInfoCount <= 0) {
		gllFlashBytesTotal = 0;
		return 0;
	}
	const int n = gPatchInfoCount < UPDT_PATCH_INFO_MAX ? gPatchInfoCount : UPDT_PATCH_INFO_MAX;
	bool resize = false;
	for (int k = 0; k < n; ++k)
		resize = resize || gPatchInfo[k].balance < 0;
	if (resize) {
		FLOG_FN("NEED RESIZE THE PARTITION");
		if (ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount) != 0) {
			FLOG_FN("fail to resize");
			return -1;
		}
	}
	// A moved partition without its image would be erased with nothing to
	// write: refuse before the first resize or erase.
	char sources[UPDT_PATCH_INFO_MAX][kPathMax] = {};
	const char *devices[UPDT_PATCH_INFO_MAX] = {};
	for (int k = 0; k < n; ++k) {
		const PATCHINFO &e = gPatchInfo[k];
		if (e.fneedupdate == 0)
			continue;
		if (!e.part || !e.file) {
			FLOG_FN("parameter error ");
			return -1;
		}
		devices[k] = SzUPDTGetDeviceByName(e.part);
		if (!devices[k]) {
			FLOG_FN("fail to get device path");
			return -1;
		}
		// An image of the directory partition replaces every entry: it goes
		// first, so that the entries rewritten for the others stay.
		if (strcmp(devices[k], gszDevMtdPartition) == 0)
			gTakenFirst = k;
		if (!UPDTFormat(sources[k], kPathMax, "%s/%s", UPDTPatchDir(), e.file)) {
			FLOG_FN("path too long [%s/%s]", gszUpdaterDir, e.file);
			return -1;
		}
		struct stat st;
		if (stat(sources[k], &st) != 0 || !S_ISREG(st.st_mode)) {
			FLOG_FN("file [%s] not included in the patch package", e.file);
			return -1;
		}
	}

	if (SharesBytes(entries, count, n))
		return -1;

	int64_t sum = 0;
	for (int k = 0; k < n; ++k)
		if (gPatchInfo[k].fneedupdate != 0)
			sum += static_cast<int32_t>(gPatchInfo[k].datalen);
	const double total = static_cast<double>(sum) * kTotalWeight;
	gllFlashBytesTotal = total > 0 ? static_cast<uint64_t>(total) : 0;

	int order[UPDT_PATCH_INFO_MAX];
	EntryOrder(n, gTakenFirst, order);
	uint64_t before = 0; // image bytes of the written entries before this one
	for (int i = 0; i < n; ++i) {
		const int k = order[i];
		const PATCHINFO &e = gPatchInfo[k];
		if (e.fneedupdate == 0) {
			syslog(LOG_ERR, "%s: skip updating [%s]", op, e.part ? e.part : "");
			continue;
		}
		const char *device = devices[k];
		// Without a backup set nothing but a later write makes it whole. With
		// one, the record still lists it: should the set go with its
		// directory, the change knows what it answered for.
		const bool uncopied = (gIsGroupUpdate && !UPDTSetToSettle()) || UPDTChangeFlashSetLost();
		if (uncopied ? UPDTNoteUncopiedWrite(device, false) != 0 : !UPDTChangeNote(UPDT_STATE_FLASH_COPIED, device)) {
			if (!uncopied)
				syslog(LOG_ERR, "%s: fail to note [%s] in the record of the change in progress, it is not written",
				       op, device);
			return -1;
		}
		MarkResized(k, n, entries, count);
		if (QUORMTDModifyPartitionSize(device, e.start, e.size) != 0) {
			syslog(LOG_ERR, "%s: QUORMTDModifyPartitionSize() fail", op);
			return -1;
		}
		Attempt result = Attempt::Retry;
		ssize_t attempt = 0;
		for (; attempt < kAttempts; ++attempt) {
			gllFlashBytesDone = gllFlashBytesBase + kWrittenWeight * before;
			SetFlashProgress();
			result = WriteEntry(op, e, device, sources[k], attempt);
			if (result != Attempt::Retry)
				break;
		}
		if (result == Attempt::Abort)
			return -1;
		if (result != Attempt::Done) {
			FLOG_AT(op, "Try to Update [%s] %zd counts failed ...", device,
				attempt < kAttempts ? attempt + 1 : attempt);
			return -1;
		}
		syslog(LOG_ERR, "%s: Finish updating [%s]", op, e.part);
		gWritten[k] = true;
		if (uncopied)
			UPDTNoteUncopiedWrite(device, true);
		before += e.datalen;
	}
	return 0;
}

extern "C" int UPDTRollBack(const FisDirectoryEntry *entries, int count)
{
	const char *op = __func__;
	if (!entries || count <= 0) {
		FLOG_FN("parameter error ");
		return -1;
	}
	const int n = gPatchInfoCount < UPDT_PATCH_INFO_MAX ? gPatchInfoCount : UPDT_PATCH_INFO_MAX;
	// In the writing's order: the directory goes back first, so that the
	// entries rewritten after it are found again.
	int order[UPDT_PATCH_INFO_MAX];
	EntryOrder(n, gTakenFirst, order);
	for (int i = 0; i < n; ++i) {
		const int k = order[i];
		const PATCHINFO &e = gPatchInfo[k];
		// Untouched by the writing: its bytes and entry are still the old ones.
		if (!gTouched[k]) {
			syslog(LOG_ERR, "%s: skip recoverying [%s]", op, e.part ? e.part : "");
			continue;
		}
		int idx = GetIdxByName(e.part, entries, count);
		if (idx < 0) {
			FLOG_FN("get idx of partition %d [%s] fail", k, e.part ? e.part : "");
			return Unrestored(op, entries, count, order, i, n);
		}
		const FisDirectoryEntry &old = entries[idx];
		const char *device = SzUPDTGetDeviceByName(e.part);
		if (!device) {
			FLOG_FN("fail to get device path");
			return Unrestored(op, entries, count, order, i, n);
		}
		// A reused set stands for partitions the interrupted run may never
		// have reached: those that still hold their backup are left alone.
		if (!PutBack(op, old, device, UPDTBackupReused(), true))
			return Unrestored(op, entries, count, order, i, n);
	}
	return 0;
}

int UPDTSettleBackup(void)
{
	const char *op = __func__;
	const std::vector<FisDirectoryEntry> *set = UPDTSetToSettle();
	if (!set)
		return 0;
	const FisDirectoryEntry *saved = set->data();
	const int count = static_cast<int>(set->size());
	const int n = gPatchInfoCount < UPDT_PATCH_INFO_MAX ? gPatchInfoCount : UPDT_PATCH_INFO_MAX;
	for (int k = 0; k < n; ++k) {
		const PATCHINFO &e = gPatchInfo[k];
		if (gWritten[k])
			continue;
		const char *device = SzUPDTGetDeviceByName(e.part);
		if (!device) {
			FLOG_FN("fail to get device path");
			return -1;
		}
		// The directory partition holds the entries: this run rewrote its
		// own, and each partition below gets its saved one back.
		if (strcmp(device, gszDevMtdPartition) == 0)
			continue;
		const int idx = GetIdxByName(e.part, saved, count);
		if (idx < 0) {
			FLOG_FN("get idx of partition %d [%s] fail", k, e.part ? e.part : "");
			return -1;
		}
		const FisDirectoryEntry &old = saved[idx];
		for (int j = 0; j < n; ++j) {
			const uint64_t start = gPatchInfo[j].start;
			const uint64_t end = start + gPatchInfo[j].size;
			if (gWritten[j] && start < uint64_t{old.flash_base} + old.size && old.flash_base < end) {
				FLOG_FN("partition [%s] lies where [%s] was written: not put back", e.part,
					gPatchInfo[j].part);
				return -1;
			}
		}
		if (HoldsPatchImage(op, e, device))
			continue;
		if (!PutBack(op, old, device, true, false)) {
			char file[kPathMax];
			BackupFile(file, e, saved, count);
			syslog(LOG_ERR, "%s: partition [%s] may be inconsistent, its backup is [%s]", op, e.part,
			       UPDTShowPath(file).text);
			return -1;
		}
	}
	return 0;
}
