// Base of the preloaded stand-ins: the shim's own raw file access, its lock,
// the reload of a file a test replaced, the fault rules with their per-device
// counters, and the table of descriptors it serves. Included once by each
// stand-in, and all of it has internal linkage: two stand-ins preloaded into
// one process must keep their own lock, state and helpers, never bind to the
// other's.
#ifndef FAKES_SHIM_BASE_H
#define FAKES_SHIM_BASE_H

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fake_rules.h"

namespace {

pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
__thread int busy __attribute__((tls_model("initial-exec")));

template <typename T> T Resolve(T &slot, const char *name)
{
	if (!slot)
		slot = reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
	return slot;
}
// The next definition of fn, kept in the stand-in's own table `real`.
#define REAL(fn) Resolve(real.fn, #fn)

// The shim's own file access: plain system calls, never seen by itself or by
// another preloaded library.
int SysOpen(const char *path, int flags, mode_t mode = 0)
{
	return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode));
}
void SysClose(int fd)
{
	syscall(SYS_close, fd);
}
long SysPread(int fd, void *buf, size_t len, off_t off)
{
	long n;
	while ((n = syscall(SYS_pread64, fd, buf, len, off)) < 0 && errno == EINTR) {
	}
	return n;
}
[[maybe_unused]] bool SysPwriteAll(int fd, const void *buf, size_t len, off_t off)
{
	const char *p = static_cast<const char *>(buf);
	while (len > 0) {
		long n = syscall(SYS_pwrite64, fd, p, len, off);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		len -= n;
		off += n;
	}
	return true;
}

// Reads a whole small file into buf (NUL-terminated); its length, or -1.
long SysReadFile(const char *path, char *buf, size_t cap)
{
	int fd = SysOpen(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
	if (fd < 0)
		return -1;
	size_t len = 0;
	long n;
	while (len + 1 < cap && (n = SysPread(fd, buf + len, cap - 1 - len, len)) > 0)
		len += n;
	SysClose(fd);
	buf[len] = '\0';
	return static_cast<long>(len);
}

// Appends one journal line of len bytes; a line that did not fit (len out of
// [1, cap)) is dropped.
void AppendLine(const char *path, const char *line, int len, size_t cap)
{
	if (len <= 0 || len >= static_cast<int>(cap))
		return;
	int fd = SysOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
	if (fd < 0)
		return;
	syscall(SYS_write, fd, line, static_cast<size_t>(len));
	SysClose(fd);
}

// Holds the shim's lock; calls made meanwhile (signal handlers, libraries the
// shim uses) go straight through.
struct Lock {
	Lock()
	{
		busy = 1;
		pthread_mutex_lock(&mu);
	}
	~Lock()
	{
		pthread_mutex_unlock(&mu);
		busy = 0;
	}
};

// Keeps errno as the caller's call left it across the shim's own work.
struct SaveErrno {
	int saved = errno;
	~SaveErrno() { errno = saved; }
};

// The identity of a file as last read: a test replaces the files the shim
// reads by renaming new ones over them.
struct FileId {
	bool exists = false;
	dev_t dev = 0;
	ino_t ino = 0;
	off_t size = 0;
	timespec mtim{};
	timespec ctim{};
};

bool Changed(const char *path, FileId *id)
{
	struct stat st;
	FileId now;
	if (path[0] && stat(path, &st) == 0) {
		now.exists = true;
		now.dev = st.st_dev;
		now.ino = st.st_ino;
		now.size = st.st_size;
		now.mtim = st.st_mtim;
		now.ctim = st.st_ctim;
	}
	bool changed = now.exists != id->exists || now.dev != id->dev || now.ino != id->ino || now.size != id->size ||
		       now.mtim.tv_sec != id->mtim.tv_sec || now.mtim.tv_nsec != id->mtim.tv_nsec ||
		       now.ctim.tv_sec != id->ctim.tv_sec || now.ctim.tv_nsec != id->ctim.tv_nsec;
	*id = now;
	return changed;
}

void CopyString(char *dst, size_t cap, const char *src)
{
	snprintf(dst, cap, "%s", src ? src : "");
}

// A journal field stays one field.
void Sanitize(char *s)
{
	for (; *s; ++s)
		if (*s == '\t' || *s == '\n' || *s == '\r')
			*s = ' ';
}

// The mode argument of an open that creates.
mode_t ModeArg(int flags, va_list ap)
{
	return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// The fault rules of the file at path, read again whenever it changed, and
// how often each op was called on each device since.
template <int kOps, int kMaxRules, int kMaxCounters> struct FaultRules {
	struct Counter {
		char path[fake_rules::kPathMax];
		unsigned long n[kOps];
	};

	const char *path;
	const fake_rules::Syntax *syntax;
	FileId id;
	int ruleCount = 0;
	fake_rules::Rule rules[kMaxRules];
	int counterCount = 0;
	Counter counters[kMaxCounters]{};

	constexpr FaultRules(const char *file, const fake_rules::Syntax *accepted) : path(file), syntax(accepted) {}

	void Load()
	{
		if (!Changed(path, &id))
			return;
		ruleCount = 0;
		counterCount = 0;
		if (!id.exists)
			return;
		static char text[16384];
		long len = SysReadFile(path, text, sizeof(text));
		if (len < 0)
			return;
		fake_rules::ForEachLine(text, static_cast<size_t>(len), [this](const char *line, size_t n) {
			if (ruleCount < kMaxRules && fake_rules::ParseRule(line, n, *syntax, &rules[ruleCount]) > 0)
				++ruleCount;
		});
	}

	Counter *CounterFor(const char *device)
	{
		for (int i = 0; i < counterCount; ++i)
			if (strcmp(counters[i].path, device) == 0)
				return &counters[i];
		if (counterCount == kMaxCounters)
			return nullptr;
		Counter &c = counters[counterCount++];
		memset(&c, 0, sizeof(c));
		CopyString(c.path, sizeof(c.path), device);
		return &c;
	}

	static bool WhenMatches(const fake_rules::Rule &r, unsigned long count)
	{
		switch (r.when) {
		case fake_rules::kNth:
			return count == r.n;
		case fake_rules::kFrom:
			return count >= r.n;
		default:
			return true;
		}
	}

	// Counts one call of op on the device (a request also under ioctlOp) and
	// returns the first rule that applies to it.
	const fake_rules::Rule *CountAndMatch(int op, const char *device, bool request, int ioctlOp)
	{
		Load();
		Counter *c = CounterFor(device);
		if (!c)
			return nullptr;
		++c->n[op];
		if (request && op != ioctlOp)
			++c->n[ioctlOp];
		for (int i = 0; i < ruleCount; ++i) {
			const fake_rules::Rule &r = rules[i];
			if (r.device[0] != '*' && strcmp(r.device, device) != 0)
				continue;
			if ((r.op == op || (request && r.op == ioctlOp)) && WhenMatches(r, c->n[r.op]))
				return &r;
		}
		return nullptr;
	}
};

// The descriptors a stand-in serves: T has `kind` (0: not served), `dev` and
// `ino`, the file the descriptor was opened on.

// Takes fd over as kind; the entry, cleared but for that, or nullptr.
template <typename T, size_t N> T *TrackFd(T (&fds)[N], int fd, int kind)
{
	if (fd < 0 || fd >= static_cast<int>(N))
		return nullptr;
	struct stat st;
	if (fstat(fd, &st) != 0)
		return nullptr;
	T &t = fds[fd];
	memset(&t, 0, sizeof(t));
	t.kind = kind;
	t.dev = st.st_dev;
	t.ino = st.st_ino;
	return &t;
}

// The entry of fd, when it still refers to the file it was opened on (a
// descriptor closed behind the shim's back may have been reused).
template <typename T, size_t N> T *LookupFd(T (&fds)[N], int fd)
{
	if (fd < 0 || fd >= static_cast<int>(N) || fds[fd].kind == 0)
		return nullptr;
	struct stat st;
	if (fstat(fd, &st) != 0 || st.st_dev != fds[fd].dev || st.st_ino != fds[fd].ino) {
		fds[fd].kind = 0;
		return nullptr;
	}
	return &fds[fd];
}

// Cheap test before taking the lock: fd may be served, and this is no call the
// shim makes itself.
template <typename T, size_t N> bool MaybeTrackedFd(const T (&fds)[N], int fd)
{
	return fd >= 0 && fd < static_cast<int>(N) && fds[fd].kind != 0 && !busy;
}

} // namespace

#endif
