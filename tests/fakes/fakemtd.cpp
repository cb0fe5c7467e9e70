// Flash stand-in, preloaded into the process under test: regular files at the
// /dev/mtdN paths of a layout become NOR flash partitions with the MTD ioctls,
// /proc/mtd is served from the layout, faults are injected by rule and every
// device call is journaled. A layout device marked "kernel" is a real MTD
// device: the kernel answers what it has, the shim serves only what it lacks
// (lock, unlock and the vendor's two requests). See README.md for the files it
// reads.
//
// Both the plain and the 64-bit names of each call are defined here, so the
// headers must not rename one onto the other.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <mtd/mtd-abi.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fakemtd_rules.h"
#include "shim_base.h"

using namespace fakemtd_rules;

namespace {

constexpr unsigned long kSetPartitionSize = 0x40084d16;
constexpr unsigned long kModifyFisEntry = 0x401c4d17;
// The whole-device driver behind /dev/mtd0: layout query, format (the block
// count is the argument itself) and partition (eight block counts).
constexpr unsigned long kGetLayoutRequest = 0x80044d1a;
constexpr unsigned long kFormatRequest = 0x40044d18;
constexpr unsigned long kPartitionRequest = 0x40044d19;
constexpr const char *kWholeDevice = "/dev/mtd0";
constexpr int kWholeParts = 8;
constexpr uint32_t kWholeBlock = 16384;
constexpr uint32_t kWholeBlocks = 967; // what the device holds
constexpr const char *kProgressPath = "/tmp/update.progress";
constexpr const char *kProcMtd = "/proc/mtd";
constexpr int kMaxDevices = 32;
constexpr int kMaxRules = 64;
constexpr int kMaxFds = 8192;
constexpr size_t kChunk = 16384;
constexpr size_t kFisEntry = 256;

struct PartitionSize {
	uint32_t start;
	uint32_t size;
};
struct FisModify {
	char name[16];
	uint32_t start;
	uint32_t size;
	uint32_t dataLength;
};
static_assert(sizeof(PartitionSize) == 8 && sizeof(FisModify) == 28, "vendor records");

struct Partition {
	char path[kPathMax];
	char name[kPathMax];
	uint32_t offset;
	uint32_t size;
	uint32_t erasesize;
	bool kernel;  // a real MTD device, not a file
	bool managed; // behind the whole-device driver: writes replace bytes
};

enum Kind { kUntracked, kDevice, kProgress };

struct Tracked {
	int kind;
	dev_t dev;
	ino_t ino;
	bool wrote; // progress: a record went through write() since the last unlock
	char path[kPathMax];
};

struct Real {
	int (*open)(const char *, int, ...);
	int (*open64)(const char *, int, ...);
	int (*openat)(int, const char *, int, ...);
	int (*openat64)(int, const char *, int, ...);
	FILE *(*fopen)(const char *, const char *);
	FILE *(*fopen64)(const char *, const char *);
	int (*close)(int);
	ssize_t (*read)(int, void *, size_t);
	ssize_t (*write)(int, const void *, size_t);
	ssize_t (*pread)(int, void *, size_t, off_t);
	ssize_t (*pread64)(int, void *, size_t, off64_t);
	ssize_t (*pwrite)(int, const void *, size_t, off_t);
	ssize_t (*pwrite64)(int, const void *, size_t, off64_t);
	off_t (*lseek)(int, off_t, int);
	off64_t (*lseek64)(int, off64_t, int);
	int (*ioctl)(int, unsigned long, ...);
	int (*flock)(int, int);
};

Real real;

char layoutPath[256];
char faultsPath[256];
char journalPath[256];

FileId layoutId;
int partitionCount;
// Blocks of the last format of the whole device (the device comes formatted).
uint32_t wholeBlocks = kWholeBlocks;
Partition partitions[kMaxDevices];

FaultRules<kOpCount, kMaxRules, kMaxDevices * 2> faults(faultsPath, &kSyntax);

Tracked fds[kMaxFds];

void CopyEnv(const char *var, char *buf, size_t cap)
{
	const char *v = getenv(var);
	if (v && strlen(v) < cap)
		strcpy(buf, v);
}

__attribute__((constructor)) void Init()
{
	CopyEnv("FAKEMTD_LAYOUT", layoutPath, sizeof(layoutPath));
	CopyEnv("FAKEMTD_FAULTS", faultsPath, sizeof(faultsPath));
	CopyEnv("FAKEMTD_JOURNAL", journalPath, sizeof(journalPath));
}

uint32_t JsonU32(json_object *o, const char *key)
{
	json_object *v;
	return json_object_object_get_ex(o, key, &v) ? static_cast<uint32_t>(json_object_get_int64(v)) : 0;
}

void LoadLayout()
{
	if (!Changed(layoutPath, &layoutId))
		return;
	partitionCount = 0;
	if (!layoutId.exists)
		return;
	static char text[65536];
	if (SysReadFile(layoutPath, text, sizeof(text)) < 0)
		return;
	json_object *list = json_tokener_parse(text);
	if (!list)
		return;
	if (json_object_is_type(list, json_type_array)) {
		size_t n = json_object_array_length(list);
		for (size_t i = 0; i < n && partitionCount < kMaxDevices; ++i) {
			json_object *o = json_object_array_get_idx(list, i);
			json_object *v;
			Partition &p = partitions[partitionCount];
			if (!json_object_object_get_ex(o, "device", &v))
				continue;
			CopyString(p.path, sizeof(p.path), json_object_get_string(v));
			p.name[0] = '\0';
			if (json_object_object_get_ex(o, "name", &v))
				CopyString(p.name, sizeof(p.name), json_object_get_string(v));
			p.offset = JsonU32(o, "offset");
			p.size = JsonU32(o, "size");
			p.erasesize = JsonU32(o, "erasesize");
			p.kernel = json_object_object_get_ex(o, "kernel", &v) && json_object_get_boolean(v);
			p.managed = json_object_object_get_ex(o, "managed", &v) && json_object_get_boolean(v);
			++partitionCount;
		}
	}
	json_object_put(list);
}

// Writes the layout back after a partition moved, so that later readers (and
// child processes) see the new offset and size.
void SaveLayout()
{
	json_object *list = json_object_new_array();
	for (int i = 0; i < partitionCount; ++i) {
		const Partition &p = partitions[i];
		json_object *o = json_object_new_object();
		json_object_object_add(o, "device", json_object_new_string(p.path));
		json_object_object_add(o, "name", json_object_new_string(p.name));
		json_object_object_add(o, "offset", json_object_new_int64(p.offset));
		json_object_object_add(o, "size", json_object_new_int64(p.size));
		json_object_object_add(o, "erasesize", json_object_new_int64(p.erasesize));
		if (p.kernel)
			json_object_object_add(o, "kernel", json_object_new_boolean(1));
		if (p.managed)
			json_object_object_add(o, "managed", json_object_new_boolean(1));
		json_object_array_add(list, o);
	}
	const char *text = json_object_to_json_string_ext(list, JSON_C_TO_STRING_PRETTY);
	char tmp[300];
	snprintf(tmp, sizeof(tmp), "%s.shim", layoutPath);
	int fd = SysOpen(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
	if (fd >= 0) {
		bool ok = SysPwriteAll(fd, text, strlen(text), 0) && SysPwriteAll(fd, "\n", 1, strlen(text));
		SysClose(fd);
		if (ok)
			syscall(SYS_renameat, AT_FDCWD, tmp, AT_FDCWD, layoutPath);
	}
	json_object_put(list);
	Changed(layoutPath, &layoutId);
}

Partition *FindPartition(const char *path)
{
	for (int i = 0; i < partitionCount; ++i)
		if (strcmp(partitions[i].path, path) == 0)
			return &partitions[i];
	return nullptr;
}

// The kernel has its own /proc/mtd once one of its devices is in the layout.
bool AnyKernelDevice()
{
	for (int i = 0; i < partitionCount; ++i)
		if (partitions[i].kernel)
			return true;
	return false;
}

// Counts one call of op on the device (ioctl requests also count as "ioctl")
// and returns the first rule that applies to it.
const Rule *CountAndMatch(int op, const char *path)
{
	return faults.CountAndMatch(op, path, op >= kGetInfo && op <= kIoctl, kIoctl);
}

// The progress record as it stands, trailing blanks cut.
void ReadProgress(char *buf, size_t cap)
{
	if (SysReadFile(kProgressPath, buf, cap) < 0) {
		buf[0] = '\0';
		return;
	}
	size_t len = strlen(buf);
	while (len > 0 && (buf[len - 1] == ' ' || buf[len - 1] == '\n'))
		buf[--len] = '\0';
}

struct Entry {
	const char *op;
	const char *device;
	uint64_t a = 0, b = 0, c = 0;
	const char *name = "";
	long result = 0;
	int err = 0;
};

// One line per call: op, device, a, b, c, name, result, errno, progress, tab-separated.
void Journal(const Entry &e)
{
	if (!journalPath[0])
		return;
	char progress[64], name[kPathMax], device[kPathMax];
	ReadProgress(progress, sizeof(progress));
	CopyString(name, sizeof(name), e.name);
	CopyString(device, sizeof(device), e.device);
	Sanitize(progress);
	Sanitize(name);
	Sanitize(device);
	char line[512];
	int len = snprintf(line, sizeof(line), "%s\t%s\t%llu\t%llu\t%llu\t%s\t%ld\t%d\t%s\n", e.op, device,
			   static_cast<unsigned long long>(e.a), static_cast<unsigned long long>(e.b),
			   static_cast<unsigned long long>(e.c), name, e.result, e.err, progress);
	AppendLine(journalPath, line, len, sizeof(line));
}

void Track(int fd, int kind, const char *path)
{
	if (Tracked *t = TrackFd(fds, fd, kind))
		CopyString(t->path, sizeof(t->path), path);
}

Tracked *Lookup(int fd)
{
	return LookupFd(fds, fd);
}

bool MaybeTracked(int fd)
{
	return MaybeTrackedFd(fds, fd);
}

// /proc/mtd as the kernel would show the layout.
int ProcMtd(bool cloexec)
{
	int fd = memfd_create("fakemtd-proc-mtd", cloexec ? MFD_CLOEXEC : 0);
	if (fd < 0)
		return -1;
	char line[256];
	off_t off = 0;
	int len = snprintf(line, sizeof(line), "dev:    size   erasesize  name\n");
	SysPwriteAll(fd, line, len, off);
	off += len;
	for (int i = 0; i < partitionCount; ++i) {
		const Partition &p = partitions[i];
		const char *word = strrchr(p.path, '/');
		len = snprintf(line, sizeof(line), "%s: %08x %08x \"%s\"\n", word ? word + 1 : p.path, p.size,
			       p.erasesize, p.name);
		SysPwriteAll(fd, line, len, off);
		off += len;
	}
	return fd;
}

enum OpenKind { kPlain, kOpenDevice, kOpenProgress, kOpenProcMtd };

OpenKind Classify(const char *path, bool readOnly)
{
	if (!path || path[0] != '/')
		return kPlain;
	LoadLayout();
	if (strcmp(path, kProcMtd) == 0)
		return layoutId.exists && readOnly && !AnyKernelDevice() ? kOpenProcMtd : kPlain;
	if (FindPartition(path))
		return kOpenDevice;
	if (journalPath[0] && strcmp(path, kProgressPath) == 0)
		return kOpenProgress;
	return kPlain;
}

// Common to every open: realOpen does the real call. Returns the descriptor.
template <typename F> int Open(const char *path, int flags, F realOpen)
{
	if (busy)
		return realOpen();
	OpenKind kind;
	{
		Lock lock;
		SaveErrno keep;
		kind = Classify(path, (flags & O_ACCMODE) == O_RDONLY);
	}
	if (kind == kPlain)
		return realOpen();
	Lock lock;
	if (kind == kOpenProcMtd)
		return ProcMtd(flags & O_CLOEXEC);
	if (kind == kOpenProgress) {
		int fd = realOpen();
		SaveErrno keep;
		Track(fd, kProgress, path);
		return fd;
	}
	if (const Rule *r = CountAndMatch(kOpen, path); r && r->action == kErrno) {
		Journal({.op = "open", .device = path, .a = static_cast<uint64_t>(flags), .result = -1,
			 .err = static_cast<int>(r->value)});
		errno = static_cast<int>(r->value);
		return -1;
	}
	int fd = realOpen();
	SaveErrno keep;
	Journal({.op = "open", .device = path, .a = static_cast<uint64_t>(flags), .result = fd,
		 .err = fd < 0 ? keep.saved : 0});
	Track(fd, kDevice, path);
	return fd;
}

bool ModeReadOnly(const char *mode)
{
	return mode && mode[0] == 'r' && !strchr(mode, '+');
}

template <typename F> FILE *Fopen(const char *path, const char *mode, F realFopen)
{
	if (busy)
		return realFopen();
	OpenKind kind;
	{
		Lock lock;
		SaveErrno keep;
		kind = Classify(path, ModeReadOnly(mode));
	}
	if (kind == kPlain)
		return realFopen();
	Lock lock;
	if (kind == kOpenProcMtd) {
		int fd = ProcMtd(strchr(mode, 'e') != nullptr);
		if (fd < 0)
			return nullptr;
		FILE *fp = fdopen(fd, "r");
		if (!fp)
			SysClose(fd);
		return fp;
	}
	if (kind == kOpenDevice) {
		if (const Rule *r = CountAndMatch(kOpen, path); r && r->action == kErrno) {
			Journal({.op = "open", .device = path, .result = -1, .err = static_cast<int>(r->value)});
			errno = static_cast<int>(r->value);
			return nullptr;
		}
	}
	FILE *fp = realFopen();
	SaveErrno keep;
	if (kind == kOpenDevice)
		Journal({.op = "open", .device = path, .result = fp ? fileno(fp) : -1, .err = fp ? 0 : keep.saved});
	if (fp)
		Track(fileno(fp), kind == kOpenDevice ? kDevice : kProgress, path);
	return fp;
}

// Failing call: sets errno and journals.
long Fail(Entry e, int err)
{
	e.result = -1;
	e.err = err;
	Journal(e);
	errno = err;
	return -1;
}

// A read on a device descriptor at off (-1: the file position).
ssize_t DeviceRead(int fd, void *buf, size_t count, off_t off, bool positioned)
{
	Lock lock;
	Tracked *t = Lookup(fd);
	if (!t || t->kind != kDevice)
		return positioned ? REAL(pread64)(fd, buf, count, off) : REAL(read)(fd, buf, count);
	if (!positioned)
		off = lseek(fd, 0, SEEK_CUR);
	LoadLayout();
	Entry e{.op = "read", .device = t->path, .a = static_cast<uint64_t>(off), .b = count};
	const Rule *r = CountAndMatch(kRead, t->path);
	if (r && r->action == kErrno)
		return Fail(e, static_cast<int>(r->value));
	if (r && r->action == kKernel)
		r = nullptr;
	size_t want = r && r->action == kShort && r->value < count ? r->value : count;
	ssize_t n = positioned ? REAL(pread64)(fd, buf, want, off) : REAL(read)(fd, buf, want);
	SaveErrno keep;
	if (n > 0 && r && r->action == kFlip && r->value >= static_cast<uint64_t>(off) &&
	    r->value < static_cast<uint64_t>(off) + n)
		static_cast<unsigned char *>(buf)[r->value - off] ^= 0xFF;
	e.result = n;
	e.err = n < 0 ? keep.saved : 0;
	Journal(e);
	return n;
}

bool OpenedForWriting(int fd)
{
	int fl = fcntl(fd, F_GETFL);
	return fl >= 0 && (fl & O_ACCMODE) != O_RDONLY;
}

// Opens the device file behind a tracked descriptor for the shim's own use,
// after checking the caller's descriptor may write (write() on a read-only
// descriptor: EBADF, as the kernel gives).
int OpenForWrite(int fd, const char *path, int *err)
{
	if (!OpenedForWriting(fd)) {
		*err = EBADF;
		return -1;
	}
	int own = SysOpen(path, O_RDWR | O_NOFOLLOW);
	if (own < 0)
		*err = errno;
	return own;
}

// NOR programming: a bit once 0 stays 0 until its block is erased.
bool ProgramBits(int own, const void *buf, size_t len, off_t off)
{
	unsigned char old[kChunk];
	const unsigned char *src = static_cast<const unsigned char *>(buf);
	for (size_t done = 0; done < len;) {
		size_t n = len - done < kChunk ? len - done : kChunk;
		if (SysPread(own, old, n, off + done) != static_cast<long>(n))
			return false;
		for (size_t i = 0; i < n; ++i)
			old[i] &= src[done + i];
		if (!SysPwriteAll(own, old, n, off + done))
			return false;
		done += n;
	}
	return true;
}

ssize_t DeviceWrite(int fd, const void *buf, size_t count, off_t off, bool positioned)
{
	Lock lock;
	Tracked *t = Lookup(fd);
	if (!t || t->kind != kDevice) {
		ssize_t n = positioned ? REAL(pwrite64)(fd, buf, count, off) : REAL(write)(fd, buf, count);
		if (t && t->kind == kProgress && n > 0) {
			SaveErrno keep;
			t->wrote = true;
			Journal({.op = "progress", .device = kProgressPath, .b = static_cast<uint64_t>(n), .result = n});
		}
		return n;
	}
	if (!positioned)
		off = lseek(fd, 0, SEEK_CUR);
	LoadLayout();
	Entry e{.op = "write", .device = t->path, .a = static_cast<uint64_t>(off), .b = count};
	const Rule *r = CountAndMatch(kWrite, t->path);
	if (r && r->action == kErrno)
		return Fail(e, static_cast<int>(r->value));
	const Partition *p = FindPartition(t->path);
	if ((r && r->action == kKernel) || (p && p->kernel)) {
		// The kernel device programs what it is given: no NOR emulation.
		size_t want = r && r->action == kShort && r->value < count ? r->value : count;
		ssize_t n = positioned ? REAL(pwrite64)(fd, buf, want, off) : REAL(write)(fd, buf, want);
		SaveErrno keep;
		e.result = n;
		e.err = n < 0 ? keep.saved : 0;
		Journal(e);
		return n;
	}
	// pwrite() refuses a negative offset before any driver sees it.
	if (positioned && off < 0)
		return Fail(e, EINVAL);
	int err = 0;
	int own = OpenForWrite(fd, t->path, &err);
	if (own < 0)
		return Fail(e, err);
	struct stat st;
	if (fstat(own, &st) != 0) {
		err = errno;
		SysClose(own);
		return Fail(e, err);
	}
	// The driver refuses a write at the end before it looks at the count.
	if (off < 0 || off >= st.st_size) {
		SysClose(own);
		return Fail(e, ENOSPC);
	}
	if (count == 0) {
		SysClose(own);
		Journal(e);
		return 0;
	}
	size_t len = static_cast<uint64_t>(st.st_size - off) < count ? static_cast<size_t>(st.st_size - off) : count;
	if (r && r->action == kShort && r->value < len)
		len = r->value;
	// A managed device erases for itself; NOR flash only clears bits.
	bool ok = p && p->managed ? SysPwriteAll(own, buf, len, off) : ProgramBits(own, buf, len, off);
	err = errno;
	SysClose(own);
	if (!ok)
		return Fail(e, err);
	if (!positioned)
		lseek(fd, off + static_cast<off_t>(len), SEEK_SET);
	e.result = static_cast<long>(len);
	Journal(e);
	return static_cast<ssize_t>(len);
}

int OpOf(unsigned long request)
{
	switch (request) {
	case MEMGETINFO:
		return kGetInfo;
	case MEMERASE:
		return kErase;
	case MEMLOCK:
		return kLock;
	case MEMUNLOCK:
		return kUnlock;
	case kSetPartitionSize:
		return kResize;
	case kModifyFisEntry:
		return kFisModify;
	case kGetLayoutRequest:
		return kGetLayout;
	case kFormatRequest:
		return kFormat;
	case kPartitionRequest:
		return kPartition;
	default:
		return kIoctl;
	}
}

// Size of the device file, or -1.
long long DeviceSize(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

int Erase(int fd, const Tracked &t, const Partition &p, const erase_info_user &ei, Entry &e)
{
	long long size = DeviceSize(fd);
	if (size < 0)
		return static_cast<int>(Fail(e, errno));
	// The MTD core checks the range and takes an empty one before the driver
	// looks at the alignment.
	if (ei.start >= size || ei.length > size - ei.start)
		return static_cast<int>(Fail(e, EINVAL));
	if (ei.length == 0) {
		Journal(e);
		return 0;
	}
	uint32_t es = p.erasesize;
	if (es && (ei.start % es || ei.length % es))
		return static_cast<int>(Fail(e, EINVAL));
	int err = 0;
	int own = OpenForWrite(fd, t.path, &err);
	if (own < 0)
		return static_cast<int>(Fail(e, err));
	unsigned char ff[kChunk];
	memset(ff, 0xFF, sizeof(ff));
	bool ok = true;
	for (uint32_t done = 0; ok && done < ei.length;) {
		uint32_t n = ei.length - done < kChunk ? ei.length - done : kChunk;
		ok = SysPwriteAll(own, ff, n, static_cast<off_t>(ei.start) + done);
		done += n;
	}
	err = errno;
	SysClose(own);
	if (!ok)
		return static_cast<int>(Fail(e, err));
	Journal(e);
	return 0;
}

// Bytes of the partition: the file's size, or what the kernel says of its
// device (fstat of a character device gives 0). -1 with errno set.
long long PartitionBytes(int fd, const Partition &p)
{
	if (!p.kernel)
		return DeviceSize(fd);
	mtd_info_user info;
	if (REAL(ioctl)(fd, MEMGETINFO, &info) != 0)
		return -1;
	return info.size;
}

int Resize(int fd, const Tracked &t, Partition &p, const PartitionSize &ps, Entry &e)
{
	if (ps.size == 0)
		return static_cast<int>(Fail(e, EINVAL));
	if (p.kernel) { // recorded only: the kernel device keeps its size
		p.offset = ps.start;
		p.size = ps.size;
		SaveLayout();
		Journal(e);
		return 0;
	}
	int err = 0;
	int own = OpenForWrite(fd, t.path, &err);
	if (own < 0)
		return static_cast<int>(Fail(e, err));
	long long old = DeviceSize(own);
	bool ok = old >= 0 && ftruncate(own, ps.size) == 0;
	if (ok && old < ps.size) {
		unsigned char ff[kChunk];
		memset(ff, 0xFF, sizeof(ff));
		for (long long at = old; ok && at < ps.size;) {
			long long n = ps.size - at < static_cast<long long>(kChunk) ? ps.size - at : kChunk;
			ok = SysPwriteAll(own, ff, static_cast<size_t>(n), at);
			at += n;
		}
	}
	err = errno;
	SysClose(own);
	if (!ok)
		return static_cast<int>(Fail(e, err));
	p.offset = ps.start;
	p.size = ps.size;
	SaveLayout();
	Journal(e);
	return 0;
}

int ModifyEntry(int fd, const Tracked &t, const FisModify &fm, Entry &e)
{
	int err = 0;
	int own = OpenForWrite(fd, t.path, &err);
	if (own < 0)
		return static_cast<int>(Fail(e, err));
	unsigned char entry[kFisEntry];
	for (off_t at = 0;; at += kFisEntry) {
		if (SysPread(own, entry, kFisEntry, at) != static_cast<long>(kFisEntry) || entry[0] == 0xFF)
			break;
		if (strncmp(reinterpret_cast<const char *>(entry), fm.name, sizeof(fm.name)) != 0)
			continue;
		memcpy(entry + 16, &fm.start, 4);
		memcpy(entry + 24, &fm.size, 4);
		memcpy(entry + 32, &fm.dataLength, 4);
		bool ok = SysPwriteAll(own, entry, kFisEntry, at);
		err = errno;
		SysClose(own);
		if (!ok)
			return static_cast<int>(Fail(e, err));
		Journal(e);
		return 0;
	}
	SysClose(own);
	return static_cast<int>(Fail(e, EINVAL));
}

// Reads len bytes at off, all of them or fails (errno set; EIO at the end).
bool SysPreadAll(int fd, void *buf, size_t len, off_t off)
{
	char *p = static_cast<char *>(buf);
	while (len > 0) {
		long n = SysPread(fd, p, len, off);
		if (n <= 0) {
			if (n == 0)
				errno = EIO;
			return false;
		}
		p += n;
		len -= n;
		off += n;
	}
	return true;
}

// On a kernel device the entry is rewritten as a NOR driver must: the whole
// erase block that holds it is read, patched, erased and written back.
int KernelModifyEntry(int fd, const Tracked &t, const FisModify &fm, Entry &e)
{
	int err = 0;
	int own = OpenForWrite(fd, t.path, &err);
	if (own < 0)
		return static_cast<int>(Fail(e, err));
	mtd_info_user info;
	if (REAL(ioctl)(own, MEMGETINFO, &info) != 0) {
		err = errno;
		SysClose(own);
		return static_cast<int>(Fail(e, err));
	}
	unsigned char entry[kFisEntry];
	off_t at = 0;
	bool found = false;
	for (; at + static_cast<off_t>(kFisEntry) <= static_cast<off_t>(info.size); at += kFisEntry) {
		if (!SysPreadAll(own, entry, kFisEntry, at)) {
			err = errno;
			SysClose(own);
			return static_cast<int>(Fail(e, err));
		}
		if (entry[0] == 0xFF)
			break;
		if (strncmp(reinterpret_cast<const char *>(entry), fm.name, sizeof(fm.name)) == 0) {
			found = true;
			break;
		}
	}
	if (!found || info.erasesize == 0) {
		SysClose(own);
		return static_cast<int>(Fail(e, EINVAL));
	}
	off_t block = at - at % info.erasesize;
	size_t len = info.erasesize;
	if (static_cast<uint64_t>(block) + len > info.size)
		len = info.size - block;
	auto *buf = static_cast<unsigned char *>(malloc(len));
	if (!buf) {
		SysClose(own);
		return static_cast<int>(Fail(e, ENOMEM));
	}
	bool ok = SysPreadAll(own, buf, len, block);
	if (ok) {
		unsigned char *in = buf + (at - block);
		memcpy(in + 16, &fm.start, 4);
		memcpy(in + 24, &fm.size, 4);
		memcpy(in + 32, &fm.dataLength, 4);
		erase_info_user ei{static_cast<uint32_t>(block), static_cast<uint32_t>(len)};
		ok = REAL(ioctl)(own, MEMERASE, &ei) == 0 && SysPwriteAll(own, buf, len, block);
	}
	err = errno;
	free(buf);
	SysClose(own);
	if (!ok)
		return static_cast<int>(Fail(e, err));
	Journal(e);
	return 0;
}

// Partition i of the whole device, when the layout puts it behind the driver.
Partition *WholePart(int i)
{
	char path[32];
	snprintf(path, sizeof(path), "/dev/mtd%d", i);
	Partition *p = FindPartition(path);
	return p && p->managed && !p->kernel ? p : nullptr;
}

// Erased bytes over [from, to) of the file own.
bool FillErased(int own, uint64_t from, uint64_t to)
{
	unsigned char ff[kChunk];
	memset(ff, 0xFF, sizeof(ff));
	for (uint64_t at = from; at < to;) {
		size_t n = to - at < kChunk ? static_cast<size_t>(to - at) : kChunk;
		if (!SysPwriteAll(own, ff, n, static_cast<off_t>(at)))
			return false;
		at += n;
	}
	return true;
}

// The driver's data length: the offset after the last byte that is not 0xFF.
bool DataLength(const char *path, uint32_t *size, uint32_t *length)
{
	int own = SysOpen(path, O_RDONLY | O_NOFOLLOW);
	if (own < 0)
		return false;
	long long end = DeviceSize(own);
	*size = end < 0 ? 0 : static_cast<uint32_t>(end);
	*length = 0;
	unsigned char buf[kChunk];
	while (end > 0) {
		long long from = end > static_cast<long long>(kChunk) ? end - static_cast<long long>(kChunk) : 0;
		if (SysPread(own, buf, static_cast<size_t>(end - from), from) != end - from) {
			SysClose(own);
			return false;
		}
		for (long long i = end - from; i > 0; --i) {
			if (buf[i - 1] != 0xFF) {
				*length = static_cast<uint32_t>(from + i);
				SysClose(own);
				return true;
			}
		}
		end = from;
	}
	SysClose(own);
	return true;
}

// Eight pairs {size, data length}; an absent partition reads {0, 0}.
int GetLayout(void *arg, Entry &e)
{
	uint32_t pairs[2 * kWholeParts] = {};
	for (int i = 0; i < kWholeParts; ++i) {
		const Partition *p = WholePart(i);
		if (p && !DataLength(p->path, &pairs[2 * i], &pairs[2 * i + 1]))
			return static_cast<int>(Fail(e, errno));
	}
	memcpy(arg, pairs, sizeof(pairs));
	Journal(e);
	return 0;
}

// Every partition erased; their sizes stay until the next partition request.
int FormatWhole(unsigned long blocks, Entry &e)
{
	if (blocks == 0 || blocks > kWholeBlocks)
		return static_cast<int>(Fail(e, EINVAL));
	for (int i = 0; i < kWholeParts; ++i) {
		const Partition *p = WholePart(i);
		if (!p)
			continue;
		int own = SysOpen(p->path, O_RDWR | O_NOFOLLOW);
		long long size = own < 0 ? -1 : DeviceSize(own);
		bool ok = size >= 0 && FillErased(own, 0, static_cast<uint64_t>(size));
		int err = errno;
		if (own >= 0)
			SysClose(own);
		if (!ok)
			return static_cast<int>(Fail(e, err));
	}
	wholeBlocks = static_cast<uint32_t>(blocks);
	Journal(e);
	return 0;
}

// New sizes from the counts, partitions laid end to end, all erased: nothing
// of a partition survives a new layout.
int Repartition(const uint32_t *counts, Entry &e)
{
	uint64_t sum = 0;
	for (int i = 0; i < kWholeParts; ++i) {
		if (!WholePart(i))
			return static_cast<int>(Fail(e, ENODEV));
		sum += counts[i];
	}
	if (sum > wholeBlocks)
		return static_cast<int>(Fail(e, EINVAL));
	uint32_t offset = 0;
	for (int i = 0; i < kWholeParts; ++i) {
		Partition *p = WholePart(i);
		const uint32_t size = counts[i] * kWholeBlock;
		int own = SysOpen(p->path, O_RDWR | O_NOFOLLOW);
		bool ok = own >= 0 && ftruncate(own, size) == 0 && FillErased(own, 0, size);
		int err = errno;
		if (own >= 0)
			SysClose(own);
		if (!ok)
			return static_cast<int>(Fail(e, err));
		p->offset = offset;
		p->size = size;
		offset += size;
	}
	SaveLayout();
	Journal(e);
	return 0;
}

// The kernel's answer, journaled.
int KernelIoctl(int fd, unsigned long request, void *arg, Entry &e)
{
	int ret = REAL(ioctl)(fd, request, arg);
	SaveErrno keep;
	if (ret == 0 && request == MEMGETINFO && arg)
		e.b = static_cast<const mtd_info_user *>(arg)->size;
	e.result = ret;
	e.err = ret < 0 ? keep.saved : 0;
	Journal(e);
	return ret;
}

int DeviceIoctl(int fd, unsigned long request, void *arg)
{
	Lock lock;
	Tracked *t = Lookup(fd);
	if (!t || t->kind != kDevice)
		return REAL(ioctl)(fd, request, arg);
	LoadLayout();
	Partition *p = FindPartition(t->path);
	int op = OpOf(request);
	Entry e{.op = kOpNames[op], .device = t->path};
	char name[17] = "";
	char counts[kPathMax] = "";
	const bool whole = op == kGetLayout || op == kFormat || op == kPartition;
	if (op == kIoctl)
		e.a = request;
	if (arg && (op == kErase || op == kLock || op == kUnlock)) {
		auto *ei = static_cast<const erase_info_user *>(arg);
		e.a = ei->start;
		e.b = ei->length;
	} else if (arg && op == kResize) {
		auto *ps = static_cast<const PartitionSize *>(arg);
		e.a = ps->start;
		e.b = ps->size;
	} else if (arg && op == kFisModify) {
		auto *fm = static_cast<const FisModify *>(arg);
		memcpy(name, fm->name, 16);
		e.a = fm->start;
		e.b = fm->size;
		e.c = fm->dataLength;
		e.name = name;
	} else if (op == kFormat) {
		e.a = reinterpret_cast<uintptr_t>(arg);
	} else if (arg && op == kPartition) {
		auto *n = static_cast<const uint32_t *>(arg);
		int len = 0;
		for (int i = 0; i < kWholeParts; ++i) {
			e.a += n[i];
			len += snprintf(counts + len, sizeof(counts) - len, i ? ",%u" : "%u", n[i]);
			if (len >= static_cast<int>(sizeof(counts)))
				break;
		}
		e.name = counts;
	}
	const Rule *r = CountAndMatch(op, t->path);
	if (r && r->action == kErrno)
		return static_cast<int>(Fail(e, static_cast<int>(r->value)));
	if (r && r->action == kKernel)
		return KernelIoctl(fd, request, arg, e);
	if (p && p->kernel && (op == kGetInfo || op == kErase || op == kIoctl || whole))
		return KernelIoctl(fd, request, arg, e);
	if (op == kIoctl)
		return static_cast<int>(Fail(e, ENOTTY));
	// Only the whole-device driver knows its three requests, on its first device.
	if (whole && (!p || !p->managed || strcmp(t->path, kWholeDevice) != 0))
		return static_cast<int>(Fail(e, ENOTTY));
	// The driver lets only its queries through on a descriptor opened for
	// reading, before it looks at the argument.
	if (op != kGetInfo && op != kGetLayout && !OpenedForWriting(fd))
		return static_cast<int>(Fail(e, EPERM));
	// The format's argument is the block count itself.
	if (!arg && op != kFormat)
		return static_cast<int>(Fail(e, EFAULT));
	if (!p) // the layout dropped the device while it was open
		return static_cast<int>(Fail(e, ENODEV));
	switch (op) {
	case kGetInfo: {
		long long size = DeviceSize(fd);
		if (size < 0)
			return static_cast<int>(Fail(e, errno));
		mtd_info_user info;
		memset(&info, 0, sizeof(info));
		info.type = MTD_NORFLASH;
		info.flags = MTD_CAP_NORFLASH;
		info.size = static_cast<uint32_t>(size);
		info.erasesize = p->erasesize;
		info.writesize = 1;
		memcpy(arg, &info, sizeof(info));
		e.b = info.size;
		Journal(e);
		return 0;
	}
	case kErase:
		return Erase(fd, *t, *p, *static_cast<const erase_info_user *>(arg), e);
	case kLock:
	case kUnlock: {
		auto *ei = static_cast<const erase_info_user *>(arg);
		long long size = PartitionBytes(fd, *p);
		if (size < 0)
			return static_cast<int>(Fail(e, errno));
		if (ei->start >= size || ei->length > size - ei->start)
			return static_cast<int>(Fail(e, EINVAL));
		Journal(e);
		return 0;
	}
	case kResize:
		return Resize(fd, *t, *p, *static_cast<const PartitionSize *>(arg), e);
	case kGetLayout:
		return GetLayout(arg, e);
	case kFormat:
		return FormatWhole(reinterpret_cast<uintptr_t>(arg), e);
	case kPartition:
		return Repartition(static_cast<const uint32_t *>(arg), e);
	default:
		if (p->kernel)
			return KernelModifyEntry(fd, *t, *static_cast<const FisModify *>(arg), e);
		return ModifyEntry(fd, *t, *static_cast<const FisModify *>(arg), e);
	}
}

// The driver keeps the position within the device: a seek before the start or
// past the end is refused (a regular file would allow it).
off64_t DeviceSeek(int fd, off64_t off, int whence)
{
	Lock lock;
	Tracked *t = Lookup(fd);
	const Partition *p = nullptr;
	if (t && t->kind == kDevice) {
		LoadLayout();
		p = FindPartition(t->path);
	}
	if (!p || p->kernel)
		return REAL(lseek64)(fd, off, whence);
	long long size = DeviceSize(fd);
	if (size < 0)
		return -1;
	off64_t base;
	switch (whence) {
	case SEEK_SET:
		base = 0;
		break;
	case SEEK_CUR:
		base = REAL(lseek64)(fd, 0, SEEK_CUR);
		if (base < 0)
			return -1;
		break;
	case SEEK_END:
		base = size;
		break;
	default:
		errno = EINVAL;
		return -1;
	}
	off64_t pos;
	if (__builtin_add_overflow(base, off, &pos) || pos < 0 || pos > size) {
		errno = EINVAL;
		return -1;
	}
	return REAL(lseek64)(fd, pos, SEEK_SET);
}

} // namespace

#include "shim_open_calls.h"

extern "C" {

ssize_t read(int fd, void *buf, size_t count)
{
	if (!MaybeTracked(fd))
		return REAL(read)(fd, buf, count);
	return DeviceRead(fd, buf, count, 0, false);
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t)
{
	return read(fd, buf, count);
}

ssize_t pread(int fd, void *buf, size_t count, off_t off)
{
	if (!MaybeTracked(fd))
		return REAL(pread)(fd, buf, count, off);
	return DeviceRead(fd, buf, count, off, true);
}

ssize_t pread64(int fd, void *buf, size_t count, off64_t off)
{
	if (!MaybeTracked(fd))
		return REAL(pread64)(fd, buf, count, off);
	return DeviceRead(fd, buf, count, off, true);
}

ssize_t __pread_chk(int fd, void *buf, size_t count, off_t off, size_t)
{
	return pread(fd, buf, count, off);
}

ssize_t __pread64_chk(int fd, void *buf, size_t count, off64_t off, size_t)
{
	return pread64(fd, buf, count, off);
}

ssize_t write(int fd, const void *buf, size_t count)
{
	if (!MaybeTracked(fd))
		return REAL(write)(fd, buf, count);
	return DeviceWrite(fd, buf, count, 0, false);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t off)
{
	if (!MaybeTracked(fd))
		return REAL(pwrite)(fd, buf, count, off);
	return DeviceWrite(fd, buf, count, off, true);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t off)
{
	if (!MaybeTracked(fd))
		return REAL(pwrite64)(fd, buf, count, off);
	return DeviceWrite(fd, buf, count, off, true);
}

off_t lseek(int fd, off_t off, int whence) noexcept
{
	if (!MaybeTracked(fd))
		return REAL(lseek)(fd, off, whence);
	return DeviceSeek(fd, off, whence);
}

off64_t lseek64(int fd, off64_t off, int whence) noexcept
{
	if (!MaybeTracked(fd))
		return REAL(lseek64)(fd, off, whence);
	return DeviceSeek(fd, off, whence);
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
	va_list ap;
	va_start(ap, request);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (!MaybeTracked(fd))
		return REAL(ioctl)(fd, request, arg);
	return DeviceIoctl(fd, request, arg);
}

// A stdio writer of the progress file flushes its record before unlocking:
// the unlock is where the record is seen.
int flock(int fd, int operation) noexcept
{
	int ret = REAL(flock)(fd, operation);
	if (MaybeTracked(fd) && (operation & ~LOCK_NB) == LOCK_UN) {
		Lock lock;
		SaveErrno keep;
		Tracked *t = Lookup(fd);
		if (t && t->kind == kProgress) {
			if (!t->wrote)
				Journal({.op = "progress", .device = kProgressPath});
			t->wrote = false;
		}
	}
	return ret;
}

} // extern "C"
