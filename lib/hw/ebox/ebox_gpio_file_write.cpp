#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "quorhw/ebox.h"

extern "C" int EBoxGpioFileWrite(const char *path, int value)
{
	if (!path)
		return 0;
	char word[16];
	int len = snprintf(word, sizeof(word), "0x%x", static_cast<unsigned>(value));
	// One write(2) per word: the driver sends each write to the chip, so a
	// busy or short write must fail the word, never be retried.
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	ssize_t n = write(fd, word, static_cast<size_t>(len));
	int saved = errno;
	close(fd);
	errno = saved;
	return n >= 1 ? 1 : 0;
}
