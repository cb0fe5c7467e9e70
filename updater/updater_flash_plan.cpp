// Planning of the flash image set against the partition directory: where each
// partition lies, what is written, and the moves of erase blocks between
// partitions; and the checksum comparison of the boot loader image with flash.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc/cksum.h"
#include "qlibc/log.h"
#include "qlibc/pipe.h"
#include "raii.h"
#include "updater.h"
#include "updater_flash_internal.h"
#include "updater_patch_files.h"

#define UPDT_LOG_OP(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// The planning step speaks as the operation that callers know.
#define UPDT_LOG_PLAN(fmt, ...) \
	syslog(LOG_ERR, "%s(%d): " fmt, "UPDTInitPatchInfo", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr const char *kBootLoaderImage = "RedBoot.msys";
constexpr const char *kBootLoaderDevice = "/dev/mtd0";
// The comparison's copy of the image: a file without a name in /tmp, or one
// of a fresh name where the file system cannot make one without.
constexpr const char *kScratchDir = "/tmp";
constexpr char kScratchTemplate[] = "/tmp/imgbuff.XXXXXX";
constexpr size_t kCksumCommandLen = 256;
constexpr size_t kCksumWordLen = 16;

// The 16-byte name on flash need not be terminated.
bool EntryNamed(const FisDirectoryEntry &entry, const char *name)
{
	char buf[sizeof(entry.name) + 1];
	memcpy(buf, entry.name, sizeof(entry.name));
	buf[sizeof(entry.name)] = '\0';
	return UPDTSameName(buf, name);
}

uint64_t BlocksFor(uint64_t bytes, uint32_t eb)
{
	return bytes / eb + (bytes % eb != 0 ? 1 : 0);
}

// The partition stays as the directory has it and is not written.
void KeepPartition(PATCHINFO *info, const FisDirectoryEntry &entry, uint32_t eb)
{
	info->size = entry.size;
	info->datalen = entry.data_length;
	info->start = entry.flash_base;
	info->balance = static_cast<int32_t>(static_cast<uint32_t>(info->size / eb - BlocksFor(info->datalen, eb)));
	info->delta = 0;
	info->fneedupdate = 0;
}

// Reads one blank-separated word, keeping at most size - 1 characters of it.
bool ReadWord(FILE *fp, char *word, size_t size)
{
	int c;
	do
		c = getc(fp);
	while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
	if (c == EOF)
		return false;
	size_t n = 0;
	for (; c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r'; c = getc(fp))
		if (n + 1 < size)
			word[n++] = static_cast<char>(c);
	word[n] = '\0';
	return true;
}

// Copies image into the new scratch file fd; false on any failure.
bool CopyInto(const char *image, int fd)
{
	qlibc::UniqueFd in(UPDTOpenPatchFile(image));
	if (!in)
		return false;
	unsigned char buf[65536];
	for (;;) {
		ssize_t n = read(in.get(), buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0)
			return true;
		if (!UPDTWriteAll(fd, buf, static_cast<size_t>(n)))
			return false;
	}
}

bool PadWithErased(int fd, int64_t count)
{
	unsigned char buf[65536];
	memset(buf, 0xFF, sizeof(buf));
	while (count > 0) {
		size_t n = count < static_cast<int64_t>(sizeof(buf)) ? static_cast<size_t>(count) : sizeof(buf);
		if (!UPDTWriteAll(fd, buf, n))
			return false;
		count -= static_cast<int64_t>(n);
	}
	return true;
}

// The scratch copy has no name: nothing another user puts in /tmp can stand
// in its way, be taken for it or be written through. Where /tmp cannot hold a
// file without a name, a fresh name of our own goes at once.
int CreateScratch()
{
	int fd = open(kScratchDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
		return fd;
	char name[sizeof(kScratchTemplate)];
	memcpy(name, kScratchTemplate, sizeof(name));
	fd = mkostemp(name, O_CLOEXEC);
	if (fd >= 0 && unlink(name) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

// The checksum texts of the open file fd; the tool reads it through a copy of
// the descriptor that it inherits. Empty texts when it cannot.
void CksumOfOpenFile(int fd, char *crc, char *size)
{
	crc[0] = '\0';
	size[0] = '\0';
	qlibc::UniqueFd inherited(fcntl(fd, F_DUPFD, STDERR_FILENO + 1));
	char path[32];
	int n = inherited ? snprintf(path, sizeof(path), "/proc/self/fd/%d", inherited.get()) : -1;
	if (n > 0 && static_cast<size_t>(n) < sizeof(path))
		UPDTGetCksum(path, crc, size);
}

// Both words of the tool: without them there is nothing to compare.
bool HaveCksum(const char *crc, const char *size)
{
	return crc[0] != '\0' && size[0] != '\0';
}

// 1 differs, 0 the same, -1 when the comparison cannot be made (logged).
int CompareWithScratch(const char *image, uint32_t length)
{
	char devCrc[kCksumWordLen] = "";
	char devSize[kCksumWordLen] = "";
	if (UPDTGetCksum(kBootLoaderDevice, devCrc, devSize) != 0 || !HaveCksum(devCrc, devSize)) {
		QLOG(LOG_ERR, "cannot compare %s with %s: no checksum of %s", image, kBootLoaderDevice,
		     kBootLoaderDevice);
		return -1;
	}

	qlibc::UniqueFd out(CreateScratch());
	if (!out || !CopyInto(image, out.get())) {
		QLOG(LOG_ERR, "fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", image, 1);
		return -1;
	}
	int64_t pad = strtoll(devSize, nullptr, 10) - static_cast<int64_t>(length);
	if (!PadWithErased(out.get(), pad)) {
		QLOG(LOG_ERR, "fail to write the copy of %s [%m]", image);
		return -1;
	}

	char imgCrc[kCksumWordLen] = "";
	char imgSize[kCksumWordLen] = "";
	CksumOfOpenFile(out.get(), imgCrc, imgSize);
	if (!HaveCksum(imgCrc, imgSize)) {
		QLOG(LOG_ERR, "cannot compare %s with %s: no checksum of its copy", image, kBootLoaderDevice);
		return -1;
	}
	return strcmp(devCrc, imgCrc) != 0 ? 1 : 0;
}

} // namespace

extern "C" int UPDTInitPatchInfo(const FisDirectoryEntry *entries, int count)
{
	if (!entries || count <= 0) {
		UPDT_LOG_OP("parameter error ");
		return -1;
	}
	const char *fisDevice = SzUPDTGetDeviceByName("FIS directory");
	struct mtd_info_user info = {};
	if (!fisDevice || QUORMTDGetDeviceInfo(fisDevice, &info, sizeof(info)) != 0) {
		UPDT_LOG_OP("fail to get device info");
		return -1;
	}
	return UPDTPlanPatchInfo(entries, count, info.erasesize);
}

int UPDTPlanPatchInfo(const FisDirectoryEntry *entries, int count, uint32_t eraseBlockSize)
{
	if (!entries || count <= 0) {
		UPDT_LOG_PLAN("parameter error ");
		return -1;
	}
	gEraseBlockSize = eraseBlockSize;
	if (gEraseBlockSize == 0) {
		UPDT_LOG_PLAN("gEraseBlockSize == 0");
		return -1;
	}
	const uint32_t eb = gEraseBlockSize;

	uint32_t dirBase = 0, dirSize = 0, bootBase = 0;
	for (int i = 0; i < count; ++i) {
		if (EntryNamed(entries[i], "FIS directory")) {
			dirBase = entries[i].flash_base;
			dirSize = entries[i].size;
		} else if (EntryNamed(entries[i], "RedBoot")) {
			bootBase = entries[i].flash_base;
		}
	}
	if (dirSize == 0 || dirBase <= bootBase) {
		UPDT_LOG_PLAN("ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", static_cast<unsigned long>(dirBase),
			      static_cast<unsigned long>(bootBase), static_cast<unsigned long>(dirSize));
		UPDT_LOG_PLAN("flashsize == 0");
		return -1;
	}
	const uint32_t flashSize = dirBase + dirSize - bootBase;
	if (flashSize == 0) {
		UPDT_LOG_PLAN("flashsize == 0");
		return -1;
	}
	syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flashSize, eb);

	if (gPatchInfoCount <= 0)
		return 0;

	uint64_t total = 0;
	for (int k = 0; k < gPatchInfoCount && k < UPDT_PATCH_INFO_MAX; ++k) {
		PATCHINFO *p = &gPatchInfo[k];
		int idx = GetIdxByName(p->part, entries, count);
		if (idx < 0) {
			UPDT_LOG_PLAN("get idx of partition %d [%s] fail", k, p->part ? p->part : "");
			return -1;
		}
		const FisDirectoryEntry &entry = entries[idx];
		uint64_t counted = 0;
		// Planned for the image the patch files' check kept, which is what is written.
		off_t size = 0;
		const bool present = p->file && UPDTPatchFileSize(p->file, &size) == 0;
		if (p->file && !present && errno != ENOENT) {
			UPDT_LOG_PLAN("file [%s] cannot be used [%m]", p->file);
			return -1;
		}
		if (!present) {
			UPDT_LOG_PLAN("file [%s] not included in the patch package ", p->file ? p->file : "");
			KeepPartition(p, entry, eb);
		} else {
			const uint64_t fileSize = static_cast<uint64_t>(size);
			p->datalen = static_cast<uint32_t>(fileSize);
			bool keep = false;
			if (strcmp(p->file, kBootLoaderImage) == 0) {
				// A comparison that could not be made says neither: the plan stops
				// before anything is erased.
				int differs = UPDTCompareImageWithMTD(p->file, p->datalen);
				if (differs < 0) {
					UPDT_LOG_PLAN("cannot tell whether [%s] is on the flash already", p->file);
					return -1;
				}
				if (differs == 0) {
					QLOG(LOG_ERR,
					     "Skipping %s due to the checksum matches the given MTD or one of white list "
					     "checksums",
					     p->file);
					keep = true;
				}
			}
			if (keep) {
				KeepPartition(p, entry, eb);
			} else {
				counted = BlocksFor(fileSize, eb);
				p->size = entry.size;
				p->balance = static_cast<int32_t>(static_cast<uint32_t>(p->size / eb - counted));
				p->start = entry.flash_base;
				p->delta = 0;
				p->fneedupdate = 1;
			}
		}
		total += counted;
		syslog(LOG_ERR,
		       "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
		       "balance[%d] fneedupdate[%d]",
		       p->part, p->file ? p->file : "", p->start, static_cast<int>(p->size),
		       static_cast<unsigned long>(p->datalen), static_cast<int>(counted), p->balance, p->fneedupdate);
	}
	if (total > flashSize / eb) {
		UPDT_LOG_PLAN("the binary size exceeds flash size limit(total = %" PRIu64 ")", total);
		return -1;
	}
	return 0;
}

namespace {

// Blocks p can give before its balance falls to level.
int64_t Above(const PATCHINFO &p, int64_t level)
{
	return p.balance > level ? p.balance - level : 0;
}

// Entry i takes the blocks it lacks, one at a time from the richest other
// partition that may move (ties to the earlier one), until its balance is 0
// or no such partition has a block left. Done in bulk: the donors end levelled
// as the single moves would leave them, however many blocks are missing.
bool TakeBlocks(PATCHINFO *table, int count, int i)
{
	// Walked in table order each time, so that no list of them is kept.
	auto donor = [&](int j) { return j != i && table[j].part && !UPDTIsFixedPartition(table[j].part); };
	const int64_t need = -static_cast<int64_t>(table[i].balance);
	int64_t spare = 0, top = 0;
	for (int j = 0; j < count; ++j) {
		if (!donor(j))
			continue;
		spare += Above(table[j], 0);
		top = std::max<int64_t>(top, table[j].balance);
	}
	// The lowest level the donors come down to: what lies above it covers the need.
	int64_t level = 0;
	if (spare > need) {
		int64_t lo = 0, hi = top;
		while (lo < hi) {
			int64_t mid = lo + (hi - lo) / 2;
			int64_t above = 0;
			for (int j = 0; j < count; ++j)
				if (donor(j))
					above += Above(table[j], mid);
			if (above <= need)
				hi = mid;
			else
				lo = mid + 1;
		}
		level = lo;
	}
	int64_t moved = 0;
	for (int j = 0; j < count; ++j) {
		if (!donor(j))
			continue;
		int64_t give = Above(table[j], level);
		table[j].balance -= static_cast<int32_t>(give);
		table[j].delta -= static_cast<int32_t>(give);
		moved += give;
	}
	// The rest comes one block each from the donors standing at the level, earliest first.
	for (int j = 0; j < count && moved < need && level > 0; ++j) {
		PATCHINFO &d = table[j];
		if (donor(j) && d.balance == level) {
			d.balance -= 1;
			d.delta -= 1;
			++moved;
		}
	}
	table[i].balance = static_cast<int32_t>(table[i].balance + moved);
	table[i].delta = static_cast<int32_t>(table[i].delta + moved);
	return moved == need;
}

} // namespace

extern "C" int ErrUPDTAdjustPartitionSize(PATCHINFO *table, int count)
{
	if (!table)
		return -1;
	for (int i = 0; i < count; ++i) {
		if (table[i].balance >= 0)
			continue;
		// A lack of 2^31 blocks has no count of blocks gained to go with it.
		if (table[i].balance == INT32_MIN || !TakeBlocks(table, count, i)) {
			UPDT_LOG_OP("negative balance");
			return -1;
		}
	}

	const uint32_t eb = gEraseBlockSize;
	int64_t shift = 0;
	for (int i = 0; i < count && table[i].part; ++i) {
		PATCHINFO *p = &table[i];
		if (UPDTIsFixedPartition(p->part))
			continue;
		if (shift == 0 && p->delta == 0)
			continue;
		p->fneedupdate = 1;
		// Unsigned wrap-around gives the move down for a negative shift.
		p->start += eb * static_cast<uint32_t>(shift);
		p->size += eb * static_cast<uint32_t>(p->delta);
		shift += p->delta;
	}
	return 0;
}

extern "C" int UPDTGetCksum(const char *path, char *crc, char *size)
{
	if (!path || !crc || !size)
		return -1;
	crc[0] = '\0';
	size[0] = '\0';
	// The command line the tool stands for must not be cut.
	if (strlen(QLIBC_CKSUM_TOOL) + 1 + strlen(path) >= kCksumCommandLen) {
		syslog(LOG_ERR, "Fail to get checksum of %s\n", path);
		return -1;
	}
	FILE *fp = QLIBCPopen(QLIBC_CKSUM_TOOL, "r", path, nullptr);
	if (!fp) {
		syslog(LOG_ERR, "Fail to get checksum of %s\n", path);
		return -1;
	}
	// A word that cannot be read stays empty and the call still succeeds: the
	// caller finds nothing to compare.
	if (!ReadWord(fp, crc, kCksumWordLen)) {
		QLOG(LOG_ERR, "Fail to get checksum, err=%m");
	} else if (!ReadWord(fp, size, kCksumWordLen)) {
		QLOG(LOG_ERR, "Fail to get file size, err=%m");
	} else {
		// The rest is the path; the tool must see its end.
		while (getc(fp) != EOF) {
		}
	}
	QLIBCPclose(fp);
	return 0;
}

extern "C" int UPDTCompareImageWithMTD(const char *image, uint32_t length)
{
	if (!image)
		return -1;
	return CompareWithScratch(image, length);
}
