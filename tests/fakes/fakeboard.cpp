// Board stand-in, preloaded into the process under test. It serves:
//  - the board driver /dev/quorbios (a regular file bound there): the schedule,
//    control, permission and clock requests, each journaled with its bytes;
//  - the port multipliers' register files ("quor_pm_gpio") named in its state
//    file: a 9705 head or a 3726/3826 chip that logs every word written to it,
//    latches the register a word selects and answers "gpio=0x.." from the values
//    the test set; stdio streams included.
// Faults come from rules in the shared syntax. See README.md for the files.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fakeboard_rules.h"
#include "shim_base.h"

using namespace fakeboard_rules;

namespace {

constexpr const char *kBiosPath = "/dev/quorbios";
constexpr unsigned long kScheduleRequest = 0xc1344b13;
constexpr unsigned long kControlRequest = 0xc0884b01;
constexpr unsigned long kPermitRequest = 0x80044b29;
constexpr unsigned long kClockRequest = 0xc0074b05;
constexpr size_t kScheduleSize = 308;
constexpr size_t kControlSize = 136;
constexpr size_t kClockSize = 7;

constexpr int kMaxChips = 32;
constexpr int kMaxRegs = 64;
constexpr int kMaxRules = 64;
constexpr int kMaxFds = 8192;
constexpr size_t kAnswerMax = 64;

enum Family { k9705, k3xxx };

struct Chip {
	char path[kPathMax];
	int family;
	uint32_t regs[kMaxRegs];
};

// What a chip keeps between words, shared by every process of the test (the
// file "chips"): the last word it took and the register it latched.
struct ChipRuntime {
	char path[kPathMax];
	int32_t lastWord; // -1: none yet
	int32_t latch;    // -1: none
};

// One open register file, by descriptor or by stdio stream.
struct GpioStream {
	char path[kPathMax];
	bool answered;
	char answer[kAnswerMax];
	size_t len;
	size_t off;
};

enum Kind { kUntracked, kBios, kGpio };

struct Tracked {
	int kind;
	dev_t dev;
	ino_t ino;
	GpioStream stream;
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
	int (*ioctl)(int, unsigned long, ...);
};

Real real;

char statePath[256];
char faultsPath[256];
char journalPath[256];
char chipsPath[256];

FileId stateId;
int32_t permission = 1;
bool clockSet;
unsigned char clockBytes[kClockSize];
int chipCount;
Chip chips[kMaxChips];

FaultRules<kOpCount, kMaxRules, kMaxChips * 2> faults(faultsPath, &kSyntax);

Tracked fds[kMaxFds];

__attribute__((constructor)) void Init()
{
	const char *dir = getenv("FAKEBOARD_DIR");
	if (!dir || strlen(dir) > 200)
		return;
	snprintf(statePath, sizeof(statePath), "%s/state", dir);
	snprintf(faultsPath, sizeof(faultsPath), "%s/faults", dir);
	snprintf(journalPath, sizeof(journalPath), "%s/journal", dir);
	snprintf(chipsPath, sizeof(chipsPath), "%s/chips", dir);
}

Chip *FindChip(const char *path)
{
	for (int i = 0; i < chipCount; ++i)
		if (strcmp(chips[i].path, path) == 0)
			return &chips[i];
	return nullptr;
}

// The state file, one setting a line:
//   permission N | clock B0 .. B6 (hex) | chip PATH 9705|3xxx | reg PATH REG VALUE
void ParseStateLine(char *line)
{
	char *save = nullptr;
	char *word = strtok_r(line, " \t", &save);
	if (!word)
		return;
	if (strcmp(word, "permission") == 0) {
		if (char *v = strtok_r(nullptr, " \t", &save))
			permission = static_cast<int32_t>(strtol(v, nullptr, 0));
	} else if (strcmp(word, "clock") == 0) {
		size_t i = 0;
		for (char *v; i < kClockSize && (v = strtok_r(nullptr, " \t", &save));)
			clockBytes[i++] = static_cast<unsigned char>(strtoul(v, nullptr, 16));
		clockSet = i == kClockSize;
	} else if (strcmp(word, "chip") == 0) {
		char *path = strtok_r(nullptr, " \t", &save);
		char *family = strtok_r(nullptr, " \t", &save);
		if (!path || !family || strlen(path) >= kPathMax || chipCount == kMaxChips || FindChip(path))
			return;
		Chip &c = chips[chipCount++];
		memset(&c, 0, sizeof(c));
		CopyString(c.path, sizeof(c.path), path);
		c.family = strcmp(family, "9705") == 0 ? k9705 : k3xxx;
	} else if (strcmp(word, "reg") == 0) {
		char *path = strtok_r(nullptr, " \t", &save);
		char *reg = strtok_r(nullptr, " \t", &save);
		char *value = strtok_r(nullptr, " \t", &save);
		Chip *c = path ? FindChip(path) : nullptr;
		if (!c || !reg || !value)
			return;
		long r = strtol(reg, nullptr, 0);
		if (r >= 0 && r < kMaxRegs)
			c->regs[r] = static_cast<uint32_t>(strtoul(value, nullptr, 0));
	}
}

void LoadState()
{
	if (!Changed(statePath, &stateId))
		return;
	permission = 1;
	clockSet = false;
	chipCount = 0;
	if (!stateId.exists)
		return;
	static char text[16384];
	long len = SysReadFile(statePath, text, sizeof(text));
	if (len < 0)
		return;
	char *save = nullptr;
	for (char *line = strtok_r(text, "\n", &save); line; line = strtok_r(nullptr, "\n", &save))
		ParseStateLine(line);
}

// Counts one call of op on the device (the board requests also as "ioctl") and
// returns the first rule that applies to it.
const Rule *CountAndMatch(int op, const char *path)
{
	return faults.CountAndMatch(op, path, op >= kIoctl, kIoctl);
}

struct Entry {
	const char *op;
	const char *device;
	long long value = 0;
	const char *data = "";
	long result = 0;
	int err = 0;
	const char *note = "";
};

// One line per call, tab-separated: op, device, value, data, result, errno, note.
void Journal(const Entry &e)
{
	if (!journalPath[0])
		return;
	char data[2 * kScheduleSize + 1];
	CopyString(data, sizeof(data), e.data);
	Sanitize(data);
	char line[sizeof(data) + 3 * kPathMax];
	int len = snprintf(line, sizeof(line), "%s\t%s\t%lld\t%s\t%ld\t%d\t%s\n", e.op, e.device, e.value, data,
			   e.result, e.err, e.note);
	AppendLine(journalPath, line, len, sizeof(line));
}

void Hex(const unsigned char *bytes, size_t n, char *out)
{
	static const char digits[] = "0123456789abcdef";
	for (size_t i = 0; i < n; ++i) {
		out[2 * i] = digits[bytes[i] >> 4];
		out[2 * i + 1] = digits[bytes[i] & 0xF];
	}
	out[2 * n] = '\0';
}

// ---- Register files ----

// Runs fn on the chip's runtime record under an exclusive lock of the shared
// file, then writes the record back.
template <typename F> void WithRuntime(const char *path, F fn)
{
	ChipRuntime rec{};
	CopyString(rec.path, sizeof(rec.path), path);
	rec.lastWord = -1;
	rec.latch = -1;
	int fd = chipsPath[0] ? SysOpen(chipsPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0644) : -1;
	if (fd < 0) {
		fn(rec);
		return;
	}
	syscall(SYS_flock, fd, LOCK_EX);
	ChipRuntime all[kMaxChips];
	long n = SysPread(fd, all, sizeof(all), 0);
	int count = n > 0 ? static_cast<int>(n / static_cast<long>(sizeof(ChipRuntime))) : 0;
	int at = count;
	for (int i = 0; i < count; ++i)
		if (strcmp(all[i].path, path) == 0)
			at = i;
	if (at < count)
		rec = all[at];
	fn(rec);
	if (at < kMaxChips)
		SysPwriteAll(fd, &rec, sizeof(rec), static_cast<off_t>(at) * static_cast<off_t>(sizeof(rec)));
	syscall(SYS_flock, fd, LOCK_UN);
	SysClose(fd);
}

bool IsRest(int32_t w)
{
	return (w & 0x300) == 0x300;
}
bool IsSelect(int32_t w)
{
	return (w & 0x300) == 0x100;
}

// A word written to a register file; the number of bytes taken, or -1 with errno.
long GpioWrite(const char *path, const char *buf, size_t count)
{
	LoadState();
	Entry e{.op = "write", .device = path, .value = -1};
	char text[kAnswerMax];
	size_t take = count;
	const Rule *r = CountAndMatch(kWrite, path);
	if (r && r->action == kShort && r->value < take)
		take = r->value;
	size_t shown = take < sizeof(text) - 1 ? take : sizeof(text) - 1;
	memcpy(text, buf, shown);
	text[shown] = '\0';
	e.data = text;
	if (r && r->action == kErrno) {
		e.result = -1;
		e.err = static_cast<int>(r->value);
		Journal(e);
		errno = e.err;
		return -1;
	}
	if (take == 0) {
		Journal(e);
		return 0;
	}
	char *end = nullptr;
	errno = 0;
	unsigned long word = strtoul(text, &end, 0);
	while (end && (*end == '\n' || *end == ' '))
		++end;
	if (take >= sizeof(text) || end == text || *end != '\0' || errno != 0 || word > 0x7fffffff) {
		e.result = -1;
		e.err = EINVAL;
		Journal(e);
		errno = EINVAL;
		return -1;
	}
	const Chip *chip = FindChip(path);
	auto w = static_cast<int32_t>(word);
	const char *note = "";
	WithRuntime(path, [&](ChipRuntime &rt) {
		if (chip && chip->family == k9705) {
			// A select counts only from rest and must be left to rest again.
			if (IsSelect(w)) {
				bool fromRest = rt.lastWord >= 0 && IsRest(rt.lastWord);
				rt.latch = fromRest ? ((w >> 10) & 0xF) + 16 : -1;
				if (!fromRest)
					note = "unframed";
			} else if (rt.lastWord >= 0 && IsSelect(rt.lastWord) && !IsRest(w)) {
				note = "unframed";
			}
		} else {
			rt.latch = w >> 7;
		}
		rt.lastWord = w;
	});
	e.value = w;
	e.result = static_cast<long>(take);
	e.note = note;
	Journal(e);
	return static_cast<long>(take);
}

// Serves a read of a register file: the answer is made at the first read of
// an open file, from the register latched at that moment.
long GpioRead(GpioStream &s, char *buf, size_t count)
{
	if (!s.answered) {
		LoadState();
		Entry e{.op = "read", .device = s.path, .value = -1};
		const Rule *r = CountAndMatch(kRead, s.path);
		if (r && r->action == kErrno) {
			e.result = -1;
			e.err = static_cast<int>(r->value);
			Journal(e);
			errno = e.err;
			return -1;
		}
		int32_t latch = -1;
		WithRuntime(s.path, [&](ChipRuntime &rt) { latch = rt.latch; });
		const Chip *chip = FindChip(s.path);
		s.answer[0] = '\0';
		e.value = latch;
		if (chip && latch >= 0 && !(r && r->action == kNoGpio)) {
			uint32_t v = latch < kMaxRegs ? chip->regs[latch] : 0;
			snprintf(s.answer, sizeof(s.answer), "gpio=0x%x\n", v);
		}
		s.len = strlen(s.answer);
		if (r && r->action == kShort && r->value < s.len)
			s.len = r->value;
		s.answer[s.len] = '\0';
		s.answered = true;
		s.off = 0;
		e.data = s.answer;
		e.result = static_cast<long>(s.len);
		Journal(e);
	}
	size_t n = s.len - s.off < count ? s.len - s.off : count;
	memcpy(buf, s.answer + s.off, n);
	s.off += n;
	return static_cast<long>(n);
}

ssize_t CookieRead(void *cookie, char *buf, size_t size)
{
	Lock lock;
	return GpioRead(*static_cast<GpioStream *>(cookie), buf, size);
}

ssize_t CookieWrite(void *cookie, const char *buf, size_t size)
{
	Lock lock;
	long n = GpioWrite(static_cast<GpioStream *>(cookie)->path, buf, size);
	// stdio takes 0 as an error only when it comes as -1.
	if (n == 0 && size > 0) {
		errno = EIO;
		return -1;
	}
	return n;
}

int CookieClose(void *cookie)
{
	free(cookie);
	return 0;
}

// ---- Board driver ----

int BiosIoctl(unsigned long request, void *arg)
{
	int op = kIoctl;
	if (request == kScheduleRequest)
		op = kSchedule;
	else if (request == kControlRequest)
		op = kControl;
	else if (request == kPermitRequest)
		op = kPermit;
	else if (request == kClockRequest)
		op = kClock;
	Entry e{.op = kOpNames[op], .device = kBiosPath, .value = static_cast<long long>(request)};
	char hex[2 * kScheduleSize + 1] = "";
	e.data = hex;
	auto *bytes = static_cast<unsigned char *>(arg);
	if (bytes && op == kSchedule)
		Hex(bytes, kScheduleSize, hex);
	else if (bytes && op == kControl)
		Hex(bytes, kControlSize, hex);
	const Rule *r = CountAndMatch(op, kBiosPath);
	int err = 0;
	if (r && r->action == kErrno)
		err = static_cast<int>(r->value);
	else if (op == kIoctl)
		err = ENOTTY;
	else if (!bytes)
		err = EFAULT;
	if (err) {
		e.result = -1;
		e.err = err;
		Journal(e);
		errno = err;
		return -1;
	}
	if (op == kPermit) {
		LoadState();
		memcpy(bytes, &permission, sizeof(permission));
		Hex(bytes, sizeof(permission), hex);
	} else if (op == kClock) {
		LoadState();
		if (clockSet) {
			memcpy(bytes, clockBytes, kClockSize);
		} else {
			time_t now = time(nullptr);
			struct tm tm;
			localtime_r(&now, &tm);
			unsigned char b[kClockSize] = {
				static_cast<unsigned char>(tm.tm_sec),	    static_cast<unsigned char>(tm.tm_min),
				static_cast<unsigned char>(tm.tm_hour),	    static_cast<unsigned char>(tm.tm_wday),
				static_cast<unsigned char>(tm.tm_mday),	    static_cast<unsigned char>(tm.tm_mon + 1),
				static_cast<unsigned char>(tm.tm_year % 100)};
			memcpy(bytes, b, kClockSize);
		}
		Hex(bytes, kClockSize, hex);
	}
	Journal(e);
	return 0;
}

// ---- Descriptors and streams ----

enum OpenKind { kPlain, kOpenBios, kOpenGpio };

OpenKind Classify(const char *path)
{
	if (!path || path[0] != '/' || !statePath[0])
		return kPlain;
	if (strcmp(path, kBiosPath) == 0) {
		struct stat st;
		return lstat(path, &st) == 0 && S_ISREG(st.st_mode) ? kOpenBios : kPlain;
	}
	LoadState();
	return FindChip(path) ? kOpenGpio : kPlain;
}

void Track(int fd, int kind, const char *path)
{
	if (Tracked *t = TrackFd(fds, fd, kind))
		CopyString(t->stream.path, sizeof(t->stream.path), path);
}

Tracked *Lookup(int fd)
{
	return LookupFd(fds, fd);
}

bool MaybeTracked(int fd)
{
	return MaybeTrackedFd(fds, fd);
}

// An open of a served path: the board device is the bound file opened for
// reading (the bind is read-only), a register file a private placeholder.
int OpenServed(OpenKind kind, const char *path, int flags)
{
	SaveErrno keep;
	if (const Rule *r = CountAndMatch(kOpen, path); r && r->action == kErrno) {
		Journal({.op = "open", .device = path, .value = flags, .result = -1, .err = static_cast<int>(r->value)});
		keep.saved = static_cast<int>(r->value);
		return -1;
	}
	int fd;
	if (kind == kOpenBios)
		fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | (flags & O_CLOEXEC)));
	else
		fd = memfd_create("fakeboard-gpio", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
	int err = fd < 0 ? errno : 0;
	Journal({.op = "open", .device = path, .value = flags, .result = fd, .err = err});
	if (fd < 0) {
		keep.saved = err;
		return -1;
	}
	Track(fd, kind == kOpenBios ? kBios : kGpio, path);
	return fd;
}

template <typename F> int Open(const char *path, int flags, F realOpen)
{
	if (busy)
		return realOpen();
	OpenKind kind;
	{
		Lock lock;
		SaveErrno keep;
		kind = Classify(path);
	}
	if (kind == kPlain)
		return realOpen();
	Lock lock;
	return OpenServed(kind, path, flags);
}

int ModeFlags(const char *mode)
{
	if (!mode)
		return O_RDONLY;
	int acc = strchr(mode, '+') ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
	return acc | (strchr(mode, 'e') ? O_CLOEXEC : 0);
}

template <typename F> FILE *Fopen(const char *path, const char *mode, F realFopen)
{
	if (busy)
		return realFopen();
	OpenKind kind;
	{
		Lock lock;
		SaveErrno keep;
		kind = Classify(path);
	}
	if (kind == kPlain)
		return realFopen();
	Lock lock;
	if (kind == kOpenBios) {
		int fd = OpenServed(kind, path, ModeFlags(mode));
		if (fd < 0)
			return nullptr;
		FILE *fp = fdopen(fd, "r");
		if (!fp)
			SysClose(fd);
		return fp;
	}
	SaveErrno keep;
	if (const Rule *r = CountAndMatch(kOpen, path); r && r->action == kErrno) {
		Journal({.op = "open", .device = path, .value = ModeFlags(mode), .result = -1,
			 .err = static_cast<int>(r->value)});
		keep.saved = static_cast<int>(r->value);
		return nullptr;
	}
	auto *s = static_cast<GpioStream *>(calloc(1, sizeof(GpioStream)));
	if (!s) {
		keep.saved = ENOMEM;
		return nullptr;
	}
	CopyString(s->path, sizeof(s->path), path);
	Journal({.op = "open", .device = path, .value = ModeFlags(mode)});
	cookie_io_functions_t io{CookieRead, CookieWrite, nullptr, CookieClose};
	FILE *fp = fopencookie(s, mode, io);
	if (!fp) {
		keep.saved = errno;
		free(s);
	}
	return fp;
}

} // namespace

#include "shim_open_calls.h"

extern "C" {

ssize_t read(int fd, void *buf, size_t count)
{
	if (MaybeTracked(fd)) {
		Lock lock;
		Tracked *t = Lookup(fd);
		if (t && t->kind == kGpio)
			return GpioRead(t->stream, static_cast<char *>(buf), count);
	}
	return REAL(read)(fd, buf, count);
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t)
{
	return read(fd, buf, count);
}

ssize_t write(int fd, const void *buf, size_t count)
{
	if (MaybeTracked(fd)) {
		Lock lock;
		Tracked *t = Lookup(fd);
		if (t && t->kind == kGpio)
			return GpioWrite(t->stream.path, static_cast<const char *>(buf), count);
	}
	return REAL(write)(fd, buf, count);
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
	va_list ap;
	va_start(ap, request);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (MaybeTracked(fd)) {
		Lock lock;
		Tracked *t = Lookup(fd);
		if (t && t->kind == kBios)
			return BiosIoctl(request, arg);
		if (t && t->kind == kGpio) {
			Journal({.op = "ioctl", .device = t->stream.path, .value = static_cast<long long>(request),
				 .result = -1, .err = ENOTTY});
			errno = ENOTTY;
			return -1;
		}
	}
	return REAL(ioctl)(fd, request, arg);
}

} // extern "C"
