// Stand-in for the platform's flash_unlock: "flash_unlock DEVICE" lifts the
// write lock of the whole MTD device with one MEMUNLOCK, as the updater does
// before it erases a boot loader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
	if (argc != 2) {
		fprintf(stderr, "usage: flash_unlock MTD_DEVICE\n");
		return 1;
	}
	int fd = open(argv[1], O_RDWR | O_CLOEXEC);
	mtd_info_user info{};
	if (fd < 0 || ioctl(fd, MEMGETINFO, &info) != 0) {
		fprintf(stderr, "flash_unlock: %s: %s\n", argv[1], strerror(errno));
		return 1;
	}
	erase_info_user all{0, info.size};
	if (ioctl(fd, MEMUNLOCK, &all) != 0) {
		fprintf(stderr, "flash_unlock: %s: MEMUNLOCK: %s\n", argv[1], strerror(errno));
		return 1;
	}
	return close(fd) == 0 ? 0 : 1;
}
