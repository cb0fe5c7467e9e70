// Stand-in for the platform's flashcp: "flashcp FILE DEVICE" erases the erase
// blocks of the MTD device that FILE covers (MEMERASE), writes FILE from the
// start, and reads it back, as the platform's tool does.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// All len bytes through io (read or write), retried where it stops short.
template <typename Buf>
bool Whole(ssize_t (*io)(int, Buf, size_t), int fd, Buf buf, size_t len)
{
	for (size_t done = 0; done < len;) {
		ssize_t n = io(fd, buf + done, len - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += static_cast<size_t>(n);
	}
	return true;
}

bool ReadAll(int fd, char *buf, size_t len)
{
	return Whole<char *>([](int f, char *p, size_t n) { return read(f, p, n); }, fd, buf, len);
}

bool WriteAll(int fd, const char *buf, size_t len)
{
	return Whole<const char *>([](int f, const char *p, size_t n) { return write(f, p, n); }, fd, buf, len);
}

int Fail(const char *what, const char *name)
{
	fprintf(stderr, "flashcp: %s %s: %s\n", what, name, strerror(errno));
	return 1;
}

} // namespace

int main(int argc, char *argv[])
{
	if (argc != 3) {
		fprintf(stderr, "usage: flashcp FILE MTD_DEVICE\n");
		return 1;
	}
	int in = open(argv[1], O_RDONLY | O_CLOEXEC);
	struct stat st;
	if (in < 0 || fstat(in, &st) != 0)
		return Fail("open", argv[1]);
	std::string bytes(static_cast<size_t>(st.st_size), '\0');
	if (!ReadAll(in, bytes.data(), bytes.size()))
		return Fail("read", argv[1]);
	int dev = open(argv[2], O_RDWR | O_SYNC | O_CLOEXEC);
	mtd_info_user info{};
	if (dev < 0 || ioctl(dev, MEMGETINFO, &info) != 0)
		return Fail("open", argv[2]);
	if (info.erasesize == 0 || bytes.size() > info.size) {
		fprintf(stderr, "flashcp: %s does not fit %s\n", argv[1], argv[2]);
		return 1;
	}
	for (uint32_t at = 0; at < bytes.size(); at += info.erasesize) {
		erase_info_user block{at, info.erasesize};
		if (ioctl(dev, MEMERASE, &block) != 0)
			return Fail("erase", argv[2]);
	}
	if (!WriteAll(dev, bytes.data(), bytes.size()))
		return Fail("write", argv[2]);
	std::string back(bytes.size(), '\0');
	if (lseek(dev, 0, SEEK_SET) != 0 || !ReadAll(dev, back.data(), back.size()))
		return Fail("read", argv[2]);
	if (back != bytes) {
		fprintf(stderr, "flashcp: %s does not read back as %s\n", argv[2], argv[1]);
		return 1;
	}
	return close(dev) == 0 ? 0 : 1;
}
