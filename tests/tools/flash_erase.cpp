// Stand-in for the platform's flash_erase: "flash_erase DEVICE START COUNT"
// erases COUNT erase blocks of the MTD device from byte START (COUNT 0: to the
// device's end), one MEMERASE per block, as the platform's tool does.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool Number(const char *text, unsigned long *value)
{
	char *end = nullptr;
	errno = 0;
	*value = strtoul(text, &end, 0);
	return errno == 0 && end != text && *end == '\0';
}

} // namespace

int main(int argc, char *argv[])
{
	unsigned long start = 0, count = 0;
	if (argc != 4 || !Number(argv[2], &start) || !Number(argv[3], &count)) {
		fprintf(stderr, "usage: flash_erase MTD_DEVICE START_OFFSET BLOCK_COUNT\n");
		return 1;
	}
	int fd = open(argv[1], O_RDWR | O_CLOEXEC);
	mtd_info_user info{};
	if (fd < 0 || ioctl(fd, MEMGETINFO, &info) != 0) {
		fprintf(stderr, "flash_erase: %s: %s\n", argv[1], strerror(errno));
		return 1;
	}
	if (info.erasesize == 0 || start % info.erasesize != 0 || start >= info.size) {
		fprintf(stderr, "flash_erase: %s: start 0x%lx is no erase block\n", argv[1], start);
		return 1;
	}
	unsigned long blocks = (info.size - start) / info.erasesize;
	if (count == 0 || count > blocks)
		count = blocks;
	for (unsigned long i = 0; i < count; ++i) {
		erase_info_user block{static_cast<__u32>(start + i * info.erasesize), info.erasesize};
		if (ioctl(fd, MEMERASE, &block) != 0) {
			fprintf(stderr, "flash_erase: %s: MEMERASE at 0x%x: %s\n", argv[1], block.start, strerror(errno));
			return 1;
		}
	}
	return close(fd) == 0 ? 0 : 1;
}
