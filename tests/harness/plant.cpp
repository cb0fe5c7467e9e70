/*
 * Builds fixtures for tests that meet something already standing at a path. Plant creates one node
 * of a chosen kind, then sets its owner and its exact mode. PlantTree combines four Plant calls
 * into a tree with two owners. ExpectTreeSetAside later checks that such a tree was moved intact
 * into a single root-only directory beside the original path. Every step reports through gtest
 * assertions, so a failure returns only from the helper itself, and callers use
 * ASSERT_NO_FATAL_FAILURE to stop as well.
 */
#include "plant.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace harness {

void Plant(const std::string &path, Planted what, const Planting &how)
{
	// Nothing returns before parent directories are made, so the path's surroundings stay
	// untouched too.
	if (what == Planted::Nothing)
		return;
	const char *p = path.c_str();
	std::error_code ec;
	// Failure here is swallowed; a missing parent then shows up as the create call's own error
	// below.
	std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
	switch (what) {
	case Planted::Nothing:
		return;
	case Planted::File: {
		// O_EXCL with O_NOFOLLOW makes any existing name, even a dangling symlink, fail instead of
		// being written through. The 0600 mode is only interim, since the final mode is set at the
		// end.
		const int fd = open(p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		ASSERT_GE(fd, 0) << p << ": " << strerror(errno);
		// A short write counts as failure; the descriptor is closed before asserting so a failed
		// assertion does not leak it.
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
		// Returning skips lchown and chmod, which would change the inode that other also names.
		return; // the file's own owner and mode stay
	case Planted::Fifo:
		ASSERT_EQ(mkfifo(p, how.mode), 0) << p << ": " << strerror(errno);
		break;
	case Planted::CharDevice:
	case Planted::BlockDevice:
		// The file-type bits come from the kind, so how.mode should carry only permission bits.
		ASSERT_EQ(mknod(p, (what == Planted::CharDevice ? S_IFCHR : S_IFBLK) | how.mode, how.device), 0)
			<< p << ": " << strerror(errno);
		break;
	}
	if (how.owner != 0) {
		// lchown changes a Link's own owner rather than its target's; owner serves as both user
		// and group id.
		ASSERT_EQ(lchown(p, how.owner, how.owner), 0) << p << ": " << strerror(errno);
	}
	// Made under the umask, and a change of owner drops set-id bits: the mode
	// is set last, exactly.
	if (what != Planted::Link) {
		// Links are skipped because chmod follows them and would change the target.
		ASSERT_EQ(chmod(p, how.mode), 0) << p << ": " << strerror(errno);
	}
}

void PlantTree(const std::string &path, uid_t planter, uid_t other)
{
	ASSERT_NO_FATAL_FAILURE(Plant(path, Planted::Directory, {.mode = 0777, .owner = planter}));
	ASSERT_NO_FATAL_FAILURE(Plant(path + "/kept", Planted::File, {.owner = planter, .text = "kept\n"}));
	ASSERT_NO_FATAL_FAILURE(Plant(path + "/other", Planted::Directory, {.mode = 0755, .owner = other}));
	ASSERT_NO_FATAL_FAILURE(Plant(path + "/other/file", Planted::File, {.owner = other, .text = "other\n"}));
}

namespace {

// A missing or unreadable file yields an empty string, so the comparison fails instead of
// throwing.
std::string TextOf(const std::filesystem::path &path)
{
	std::ifstream in(path);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat reports a symlink at path as a link, so it fails the type check instead of passing as its
// target.
void ExpectOwned(const std::filesystem::path &path, uid_t owner, mode_t type)
{
	struct stat st;
	ASSERT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << strerror(errno);
	EXPECT_EQ(st.st_mode & S_IFMT, type) << path;
	EXPECT_EQ(st.st_uid, owner) << path;
}

} // namespace

void ExpectTreeSetAside(const std::string &path, uid_t planter, uid_t other)
{
	namespace fs = std::filesystem;
	const fs::path named(path);
	// For example, path "/tmp/x" gives the prefix ".x.", matching "/tmp/.x.ab12" but not "/tmp/x"
	// itself.
	const std::string prefix = "." + named.filename().string() + ".";
	std::vector<fs::path> asides;
	for (const auto &e : fs::directory_iterator(named.parent_path()))
		if (e.path().filename().string().rfind(prefix, 0) == 0)
			asides.push_back(e.path());
	ASSERT_EQ(asides.size(), 1u) << "beside " << path;
	struct stat st;
	ASSERT_EQ(lstat(asides[0].c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode)) << asides[0];
	EXPECT_EQ(st.st_uid, 0u) << asides[0];
	// 077 masks the group and other bits; any bit set there means the directory is open to others.
	EXPECT_EQ(st.st_mode & 077, 0u) << asides[0] << " " << std::oct << st.st_mode;
	std::vector<fs::path> entries;
	for (const auto &e : fs::directory_iterator(asides[0]))
		entries.push_back(e.path());
	ASSERT_EQ(entries.size(), 1u) << "in " << asides[0];
	const fs::path &tree = entries[0];
	// Owners and types are checked first, each ASSERT stopping at the first missing or wrong entry
	// before any text is read.
	ASSERT_NO_FATAL_FAILURE(ExpectOwned(tree, planter, S_IFDIR));
	ASSERT_NO_FATAL_FAILURE(ExpectOwned(tree / "kept", planter, S_IFREG));
	ASSERT_NO_FATAL_FAILURE(ExpectOwned(tree / "other", other, S_IFDIR));
	ASSERT_NO_FATAL_FAILURE(ExpectOwned(tree / "other" / "file", other, S_IFREG));
	EXPECT_EQ(TextOf(tree / "kept"), "kept\n");
	EXPECT_EQ(TextOf(tree / "other" / "file"), "other\n");
}

} // namespace harness
