// The open and fopen families and close, as every stand-in defines them: the
// including stand-in provides Open(path, flags, realOpen), Fopen(path, mode,
// realFopen), its table `real` and its descriptor table `fds`. Include it once,
// at file scope, after those.
#ifndef FAKES_SHIM_OPEN_CALLS_H
#define FAKES_SHIM_OPEN_CALLS_H

extern "C" {

int open(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = ModeArg(flags, ap);
	va_end(ap);
	return Open(path, flags, [&] { return REAL(open)(path, flags, mode); });
}

int open64(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = ModeArg(flags, ap);
	va_end(ap);
	return Open(path, flags, [&] { return REAL(open64)(path, flags, mode); });
}

int openat(int dirfd, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = ModeArg(flags, ap);
	va_end(ap);
	return Open(path, flags, [&] { return REAL(openat)(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = ModeArg(flags, ap);
	va_end(ap);
	return Open(path, flags, [&] { return REAL(openat64)(dirfd, path, flags, mode); });
}

// The checked forms a fortified build calls.
int __open_2(const char *path, int flags)
{
	return open(path, flags);
}
int __open64_2(const char *path, int flags)
{
	return open64(path, flags);
}
int __openat_2(int dirfd, const char *path, int flags)
{
	return openat(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char *path, int flags)
{
	return openat64(dirfd, path, flags);
}

FILE *fopen(const char *path, const char *mode)
{
	return Fopen(path, mode, [&] { return REAL(fopen)(path, mode); });
}

FILE *fopen64(const char *path, const char *mode)
{
	return Fopen(path, mode, [&] { return REAL(fopen64)(path, mode); });
}

int close(int fd)
{
	if (MaybeTrackedFd(fds, fd)) {
		Lock lock;
		fds[fd].kind = 0;
	}
	return REAL(close)(fd);
}

} // extern "C"

#endif
