/*
 * Reduces a path to the three numbers a manifest entry records: its size, an offset and a sample,
 * which is the sum of four bytes read near that offset. Devices, FIFOs and empty files get fixed
 * values. Symlinks use their lstat size and give the offset itself as the sample. A negative
 * *offset picks a random one, and any other value is decoded against the file's size.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cksum_internal.h"
#include "qlibc/cksum.h"
#include "qlibc/error.h"
#include "raii.h"

namespace {

// Four bytes inside the file, as close to offset as the size allows.
int64_t SampleWindow(int64_t offset, int64_t size)
{
	// A window runs past the end, so it moves back 4 bytes. With size 10 and offset 8 the window
	// starts at 4, and with size 3 and offset 2 it starts at 0.
	if (offset + 3 < size)
		return offset;
	if (offset > 3)
		return offset - 4;
	return size > 3 ? size - 4 : 0;
}

} // namespace

extern "C" int QLIBCCksumFileSample(const char *path, int *offset, int *sample, int *size)
{
	if (!path || !offset || !sample || !size)
		return QLIBC_ERR_BAD_PARAMETERS;
	struct stat st;
	if (lstat(path, &st) != 0)
		return QLIBC_ERR_STAT;

	// Special files have no content to sample: fixed values stand for them.
	if (qlibc::CksumSpecialFile(st.st_mode)) {
		*size = 0;
		if (S_ISBLK(st.st_mode)) {
			*offset = 117;
			*sample = 2552;
		} else if (S_ISCHR(st.st_mode)) {
			*offset = 130;
			*sample = 1814;
		} else {
			*offset = 51;
			*sample = 1824;
		}
		return 0;
	}
	if (st.st_size == 0) {
		*size = 0;
		*offset = 0;
		*sample = 2767;
		return 0;
	}

	// The manifest's numbers are 32-bit: a larger file cannot be described.
	if (st.st_size > INT32_MAX)
		return QLIBC_ERR_STAT;
	const int fileSize = static_cast<int>(st.st_size);
	int off;
	if (*offset < 0) {
		off = static_cast<int>(random() % fileSize);
	} else {
		// The stored value is the size plus the offset. For a 100-byte file, 130 gives offset 30,
		// and 90 is refused.
		off = *offset - fileSize;
		if (off < 0)
			return QLIBC_ERR_CKSUM_BAD_OFFSET;
	}

	if (S_ISLNK(st.st_mode)) {
		*size = fileSize;
		*offset = off;
		*sample = off;
		return 0;
	}

	qlibc::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (!fd)
		return QLIBC_ERR_OPEN;
	const int64_t window = SampleWindow(off, fileSize);
	if (lseek(fd.get(), static_cast<off_t>(window), SEEK_SET) < 0)
		return QLIBC_ERR_SEEK;
	unsigned char bytes[4] = {0, 0, 0, 0};
	// A file under 4 bytes is read only as far as it goes, and the bytes it lacks add zero to the
	// sample.
	const size_t want = fileSize < 4 ? static_cast<size_t>(fileSize) : 4;
	size_t got = 0;
	while (got < want) {
		ssize_t n = read(fd.get(), bytes + got, want - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return QLIBC_ERR_READ;
		got += static_cast<size_t>(n);
	}

	*size = fileSize;
	*offset = static_cast<int>(window);
	*sample = bytes[0] + bytes[1] + bytes[2] + bytes[3];
	return 0;
}
