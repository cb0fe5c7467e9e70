// Stand-in for the platform's cksum: "cksum -o 3 FILE..." and a bare
// "cksum FILE..." print "CRC SIZE PATH" per file, where CRC is the CRC-32 that
// zlib computes (historic algorithm 3).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

uint32_t gTable[256];

void MakeTable()
{
	for (uint32_t n = 0; n < 256; ++n) {
		uint32_t c = n;
		for (int k = 0; k < 8; ++k)
			c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
		gTable[n] = c;
	}
}

// 0 and the CRC and size of fd, or -1 on a read error.
int Sum(int fd, uint32_t *crc, unsigned long long *size)
{
	uint32_t c = 0xFFFFFFFFu;
	unsigned long long total = 0;
	unsigned char buf[65536];
	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		for (ssize_t i = 0; i < n; ++i)
			c = gTable[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
		total += static_cast<unsigned long long>(n);
	}
	*crc = c ^ 0xFFFFFFFFu;
	*size = total;
	return 0;
}

} // namespace

int main(int argc, char *argv[])
{
	// "-o 3" picks the zlib CRC; a bare "cksum FILE..." answers the same way.
	int first = 1;
	if (argc >= 2 && strcmp(argv[1], "-o") == 0) {
		if (argc < 3 || strcmp(argv[2], "3") != 0) {
			fprintf(stderr, "usage: cksum [-o 3] [file ...]\n");
			return 1;
		}
		first = 3;
	}
	MakeTable();
	int rc = 0;
	uint32_t crc;
	unsigned long long size;
	if (argc == first) {
		if (Sum(0, &crc, &size) != 0) {
			fprintf(stderr, "cksum: stdin: %s\n", strerror(errno));
			return 1;
		}
		printf("%lu %llu\n", static_cast<unsigned long>(crc), size);
		return 0;
	}
	for (int i = first; i < argc; ++i) {
		int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
		if (fd < 0 || Sum(fd, &crc, &size) != 0) {
			fprintf(stderr, "cksum: %s: %s\n", argv[i], strerror(errno));
			rc = 1;
		} else {
			printf("%lu %llu %s\n", static_cast<unsigned long>(crc), size, argv[i]);
		}
		if (fd >= 0)
			close(fd);
	}
	return rc;
}
