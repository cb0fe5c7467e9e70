#include "plant.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harness {

void Plant(const std::string &path, Planted what, const Planting &how)
{
	if (what == Planted::Nothing)
		return;
	const char *p = path.c_str();
	std::error_code ec;
	std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
	switch (what) {
	case Planted::Nothing:
		return;
	case Planted::File: {
		const int fd = open(p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		ASSERT_GE(fd, 0) << p << ": " << strerror(errno);
		const bool written = write(fd, how.text.data(), how.text.size()) == static_cast<ssize_t>(how.text.size());
		close(fd);
		ASSERT_TRUE(written) << p;
		break;
	}
	case Planted::Directory:
		ASSERT_EQ(mkdir(p, how.mode), 0) << p << ": " << strerror(errno);
		break;
	case Planted::Link:
		ASSERT_NE(how.other, nullptr) << p;
		ASSERT_EQ(symlink(how.other, p), 0) << p << ": " << strerror(errno);
		break;
	case Planted::SecondName:
		ASSERT_NE(how.other, nullptr) << p;
		ASSERT_EQ(link(how.other, p), 0) << p << ": " << strerror(errno);
		return; // the file's own owner and mode stay
	case Planted::Fifo:
		ASSERT_EQ(mkfifo(p, how.mode), 0) << p << ": " << strerror(errno);
		break;
	case Planted::CharDevice:
	case Planted::BlockDevice:
		ASSERT_EQ(mknod(p, (what == Planted::CharDevice ? S_IFCHR : S_IFBLK) | how.mode, how.device), 0)
			<< p << ": " << strerror(errno);
		break;
	}
	if (how.owner != 0) {
		ASSERT_EQ(lchown(p, how.owner, how.owner), 0) << p << ": " << strerror(errno);
	}
	// Made under the umask, and a change of owner drops set-id bits: the mode
	// is set last, exactly.
	if (what != Planted::Link) {
		ASSERT_EQ(chmod(p, how.mode), 0) << p << ": " << strerror(errno);
	}
}

} // namespace harness
