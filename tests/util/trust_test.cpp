/*
 * Checks the trust helpers that open, claim or set aside a path only when what stands there passes
 * their ownership and permission rules. Plant rebuilds one entry at /tmp/trusted before each table
 * case and always rewrites /tmp/elsewhere, so every case starts from a known state. Each case then
 * compares the returned descriptor or errno, and often the resulting mode or content, against the
 * table. After each case the tests also check that nothing was written to, or created through, a
 * link.
 */
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "plant.h"
#include "qlibc/trust.h"

namespace {

constexpr const char *kPath = "/tmp/trusted";
constexpr const char *kElsewhere = "/tmp/elsewhere"; // root's own, 0644, one name

// What stands at kPath before the call.
enum class Put { Nothing, RootFile, RootFile0600, LinkToRootFile, DanglingLink, SecondName, Fifo, UsersFile,
	         RootFile0666, RootFile0620, RootFile0602, RootFile0664, GroupsFile0620, GroupsFile0644, RootDir };

// Clears kPath whether it is a file, link or empty directory, and rewrites kElsewhere with known
// text so a later read shows whether anything wrote through a link. A non-empty directory at kPath
// survives these removals, which is why the claim test removes the whole tree first.
void Plant(Put what)
{
	using harness::Planted;
	unlink(kPath);
	rmdir(kPath);
	unlink(kElsewhere);
	harness::WriteText(kElsewhere, "elsewhere\n");
	const std::string root = "root\n";
	switch (what) {
	case Put::Nothing:
		return;
	case Put::RootFile:
		return harness::Plant(kPath, Planted::File, {.text = root});
	case Put::RootFile0600:
		return harness::Plant(kPath, Planted::File, {.mode = 0600, .text = root});
	case Put::LinkToRootFile:
		return harness::Plant(kPath, Planted::Link, {.other = kElsewhere});
	case Put::DanglingLink:
		return harness::Plant(kPath, Planted::Link, {.other = "/tmp/made-through-link"});
	case Put::SecondName:
		return harness::Plant(kPath, Planted::SecondName, {.other = kElsewhere});
	case Put::Fifo:
		return harness::Plant(kPath, Planted::Fifo, {.mode = 0600});
	case Put::UsersFile:
		return harness::Plant(kPath, Planted::File, {.owner = 1234, .text = "user\n"});
	case Put::RootFile0666:
		return harness::Plant(kPath, Planted::File, {.mode = 0666, .text = root});
	case Put::RootFile0620:
		return harness::Plant(kPath, Planted::File, {.mode = 0620, .text = root});
	case Put::RootFile0602:
		return harness::Plant(kPath, Planted::File, {.mode = 0602, .text = root});
	case Put::RootFile0664:
		return harness::Plant(kPath, Planted::File, {.mode = 0664, .text = root});
	// Root's file whose group is another's.
	case Put::GroupsFile0620:
	case Put::GroupsFile0644:
		// The file is made root's, then chown gives it gid 1234, so its group bits belong to a
		// group other than root's. ASSERT_EQ may be used here because Plant returns void.
		harness::Plant(kPath, Planted::File, {.mode = what == Put::GroupsFile0620 ? 0620u : 0644u, .text = root});
		ASSERT_EQ(chown(kPath, 0, 1234), 0);
		return;
	case Put::RootDir:
		return harness::Plant(kPath, Planted::Directory, {.mode = 0755});
	}
}

// Every kind of planted entry against readers, writers and creators. A FIFO
// must not block any of them.
TEST(TrustFileOpenAt, OnlyRootsOwnFileWithOneNameIsOpened)
{
	constexpr int kOk = 0;
	const struct {
		const char *name;
		Put what;
		int flags;
		mode_t mode;
		int err;	  // kOk: opened
		mode_t modeAfter; // of kPath when it is a regular file afterwards, 0: not checked
	} cases[] = {
		{"root file read", Put::RootFile, O_RDONLY, 0, kOk, 0644},
		{"root file 0600 read", Put::RootFile0600, O_RDONLY, 0, kOk, 0600},
		{"root file written", Put::RootFile, O_WRONLY, 0, kOk, 0644},
		{"nothing read", Put::Nothing, O_RDONLY, 0, ENOENT, 0},
		{"nothing created", Put::Nothing, O_WRONLY | O_CREAT | O_EXCL, 0644, kOk, 0644},
		{"nothing created 0600", Put::Nothing, O_RDWR | O_CREAT, 0600, kOk, 0600},
		{"root file kept by O_EXCL", Put::RootFile, O_WRONLY | O_CREAT | O_EXCL, 0644, EEXIST, 0644},
		{"link read", Put::LinkToRootFile, O_RDONLY, 0, EPERM, 0},
		{"link written", Put::LinkToRootFile, O_WRONLY | O_CREAT, 0644, EPERM, 0},
		{"dangling link created", Put::DanglingLink, O_WRONLY | O_CREAT, 0644, EPERM, 0},
		{"dangling link created exclusively", Put::DanglingLink, O_WRONLY | O_CREAT | O_EXCL, 0644, EEXIST, 0},
		{"second name read", Put::SecondName, O_RDONLY, 0, EPERM, 0644},
		{"second name written", Put::SecondName, O_RDWR | O_CREAT, 0600, EPERM, 0644},
		{"FIFO read", Put::Fifo, O_RDONLY, 0, EPERM, 0},
		{"FIFO written", Put::Fifo, O_WRONLY, 0, EPERM, 0},
		{"FIFO read and written", Put::Fifo, O_RDWR | O_CREAT, 0644, EPERM, 0},
		{"user's file read", Put::UsersFile, O_RDONLY, 0, EPERM, 0644},
		{"user's file written", Put::UsersFile, O_RDWR | O_CREAT, 0644, EPERM, 0644},
		{"root file 0666 read", Put::RootFile0666, O_RDONLY, 0, EPERM, 0666},
		// Group write is root's own when the group is root's (umask 002).
		{"root file 0620 read", Put::RootFile0620, O_RDONLY, 0, kOk, 0620},
		{"root file 0664 written", Put::RootFile0664, O_WRONLY, 0, kOk, 0664},
		{"another group's writable file read", Put::GroupsFile0620, O_RDONLY, 0, EPERM, 0620},
		{"another group's closed file read", Put::GroupsFile0644, O_RDONLY, 0, kOk, 0644},
		{"root file 0602 read", Put::RootFile0602, O_RDONLY, 0, EPERM, 0602},
		{"root file 0666 written", Put::RootFile0666, O_WRONLY, 0, EPERM, 0666},
		// The caller's own file (O_CREAT) is put back to the caller's mode.
		{"root file 0666 of the caller's", Put::RootFile0666, O_RDWR | O_CREAT, 0644, kOk, 0644},
		{"root file 0620 of the caller's", Put::RootFile0620, O_WRONLY | O_CREAT, 0600, kOk, 0600},
		{"another group's writable file of the caller's", Put::GroupsFile0620, O_WRONLY | O_CREAT, 0644, kOk, 0644},
		{"truncation before the check refused", Put::UsersFile, O_WRONLY | O_TRUNC, 0, EINVAL, 0644},
		{"directory read", Put::RootDir, O_RDONLY, 0, EPERM, 0},
		{"directory written", Put::RootDir, O_WRONLY | O_CREAT, 0644, EPERM, 0},
	};
	// With umask 0, created files take exactly the requested mode, so modeAfter compares the mode
	// the call itself set; it is set back to 022 at the end.
	umask(0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Plant(c.what);
		// errno is cleared so a failure message shows what this call set.
		errno = 0;
		int fd = QLIBCTrustFileOpenAt(AT_FDCWD, kPath, c.flags, c.mode);
		if (c.err == kOk) {
			EXPECT_GE(fd, 0) << strerror(errno);
			if (fd >= 0) {
				int fl = fcntl(fd, F_GETFD);
				// Every descriptor the call returns must have close-on-exec set.
				EXPECT_TRUE(fl & FD_CLOEXEC);
				close(fd);
			}
		} else {
			EXPECT_EQ(fd, -1);
			EXPECT_EQ(errno, c.err) << strerror(errno);
			if (fd >= 0)
				close(fd);
		}
		struct stat st;
		// Only regular files are checked, since links, FIFOs and directories have no expected
		// mode; lstat looks at kPath itself, not at a link target.
		if (c.modeAfter && lstat(kPath, &st) == 0 && S_ISREG(st.st_mode)) {
			EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
		}
		// The user's file must keep its content, including in the O_TRUNC case, which is refused
		// with EINVAL before the check.
		if (c.what == Put::UsersFile) {
			EXPECT_EQ(harness::ReadText(kPath), "user\n");
		}
		// Nothing written or made through a link.
		EXPECT_EQ(harness::ReadText(kElsewhere), "elsewhere\n");
		EXPECT_NE(access("/tmp/made-through-link", F_OK), 0);
	}
	umask(022);
}

// The caller's own name: what is not root's own file goes (a link itself,
// never its target; an empty directory too) and root's own file takes the
// name; root's own file is kept with its content; another user's directory
// with entries is not removed as root but moved aside whole.
TEST(TrustFileClaimAt, WhatIsNotRootsOwnIsReplaced)
{
	const struct {
		const char *name;
		Put what;
		bool full;	  // a user's tree instead (harness::PlantTree)
		const char *text; // what the claimed file holds
	} cases[] = {
		{"nothing", Put::Nothing, false, ""},
		{"root's file", Put::RootFile, false, "root\n"},
		{"root's file, root's group may write", Put::RootFile0620, false, "root\n"},
		{"link", Put::LinkToRootFile, false, ""},
		{"dangling link", Put::DanglingLink, false, ""},
		{"second name", Put::SecondName, false, ""},
		{"FIFO", Put::Fifo, false, ""},
		{"user's file", Put::UsersFile, false, ""},
		{"root's file open to all", Put::RootFile0666, false, ""},
		{"another group's writable file", Put::GroupsFile0620, false, ""},
		{"empty directory", Put::RootDir, false, ""},
		{"directory with entries", Put::Nothing, true, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// remove_all clears a tree that a previous directory case may have left, which Plant's
		// unlink and rmdir would not remove.
		std::filesystem::remove_all(kPath);
		Plant(c.what);
		if (c.full) {
			ASSERT_NO_FATAL_FAILURE(harness::PlantTree(kPath, 1234, 1235));
		}
		errno = 0;
		// Whatever stood there, a descriptor is expected. fstat on it must pass QLIBCTrustFileStat
		// and show the caller's 0644 mode, and lstat must find a regular file at the name, not a
		// link.
		int fd = QLIBCTrustFileClaimAt(AT_FDCWD, kPath, O_RDWR, 0644);
		struct stat st;
		ASSERT_GE(fd, 0) << strerror(errno);
		ASSERT_EQ(fstat(fd, &st), 0);
		close(fd);
		EXPECT_TRUE(QLIBCTrustFileStat(&st));
		EXPECT_EQ(st.st_mode & 07777, 0644u); // the caller's mode, whatever was there
		ASSERT_EQ(lstat(kPath, &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		// Only root's acceptable file keeps its text; each replaced entry leaves an empty new
		// file.
		EXPECT_EQ(harness::ReadText(kPath), c.text);
		if (c.full) {
			EXPECT_NO_FATAL_FAILURE(harness::ExpectTreeSetAside(kPath, 1234, 1235));
		}
		EXPECT_EQ(harness::ReadText(kElsewhere), "elsewhere\n");
		EXPECT_NE(access("/tmp/made-through-link", F_OK), 0);
	}
	std::filesystem::remove_all(kPath);
}

// Relative to a directory's descriptor the set-aside directory is made in that
// directory and its path is given as the name is; nothing there: nothing made.
TEST(TrustNameSetAsideAt, RelativeToADirectory)
{
	// mkdir must succeed, so /tmp/setaside must not exist before this test.
	ASSERT_EQ(mkdir("/tmp/setaside", 0755), 0);
	int dir = open("/tmp/setaside", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(dir, 0);
	char aside[PATH_MAX] = "unchanged";
	// With nothing at the name, the call returns 0, leaves aside untouched and creates nothing in
	// the directory.
	EXPECT_EQ(QLIBCTrustNameSetAsideAt(dir, "tree", aside, sizeof(aside)), 0);
	EXPECT_STREQ(aside, "unchanged");
	EXPECT_TRUE(std::filesystem::is_empty("/tmp/setaside"));

	ASSERT_NO_FATAL_FAILURE(harness::PlantTree("/tmp/setaside/tree", 1234, 1235));
	// With a tree present, it returns 1 and writes a name starting ".tree." relative to the
	// directory, not a full path. The tree is moved there whole, with its kept file readable under
	// the new name.
	EXPECT_EQ(QLIBCTrustNameSetAsideAt(dir, "tree", aside, sizeof(aside)), 1);
	EXPECT_EQ(std::string(aside).rfind(".tree.", 0), 0u) << aside;
	EXPECT_NE(access("/tmp/setaside/tree", F_OK), 0);
	EXPECT_NO_FATAL_FAILURE(harness::ExpectTreeSetAside("/tmp/setaside/tree", 1234, 1235));
	EXPECT_EQ(harness::ReadText("/tmp/setaside/" + std::string(aside) + "/tree/kept"), "kept\n");
	close(dir);
	std::filesystem::remove_all("/tmp/setaside");
}

// Relative to a checked directory's descriptor.
TEST(TrustFileOpenAt, NameInsideAnOpenDirectory)
{
	mkdir("/tmp/box", 0755);
	harness::WriteText("/tmp/box/good", "g\n");
	harness::WriteText("/tmp/box/loose", "l\n", 0666);
	// The descriptor from DirOpenAt serves as the base for the names below; the loose 0666 file is
	// refused with EPERM, and a missing one reports ENOENT.
	int dir = QLIBCTrustDirOpenAt(AT_FDCWD, "/tmp/box");
	ASSERT_GE(dir, 0);
	int fd = QLIBCTrustFileOpenAt(dir, "good", O_RDONLY, 0);
	EXPECT_GE(fd, 0);
	close(fd);
	EXPECT_EQ(QLIBCTrustFileOpenAt(dir, "loose", O_RDONLY, 0), -1);
	EXPECT_EQ(errno, EPERM);
	EXPECT_EQ(QLIBCTrustFileOpenAt(dir, "missing", O_RDONLY, 0), -1);
	EXPECT_EQ(errno, ENOENT);
	close(dir);
}

TEST(TrustDirOpenAt, OnlyRootsOwnClosedDirectoryIsOpened)
{
	constexpr const char *kDir = "/tmp/trusted-dir";
	using harness::Planted;
	const struct {
		const char *name;
		Planted what;
		harness::Planting how;
		int err;       // 0: opened
		// A gid of 0 skips the chown below; a nonzero gid makes root's directory belong to another
		// group.
		gid_t gid = 0; // of a directory of root's
	} cases[] = {
		{"root 0755", Planted::Directory, {.mode = 0755}, 0},
		{"root 0700", Planted::Directory, {.mode = 0700}, 0},
		{"root 1755", Planted::Directory, {.mode = 01755}, 0},
		{"missing", Planted::Nothing, {}, ENOENT},
		{"root 0777", Planted::Directory, {.mode = 0777}, EPERM},
		{"root 1777", Planted::Directory, {.mode = 01777}, EPERM},
		{"root 0775", Planted::Directory, {.mode = 0775}, 0},
		{"another group's 0775", Planted::Directory, {.mode = 0775}, EPERM, 1234},
		{"another group's 0755", Planted::Directory, {.mode = 0755}, 0, 1234},
		{"other uid's 0755", Planted::Directory, {.mode = 0755, .owner = 1234}, EPERM},
		{"link to a root directory", Planted::Link, {.other = "/tmp/real-dir"}, EPERM},
		{"regular file", Planted::File, {}, EPERM},
		{"FIFO", Planted::Fifo, {.mode = 0600}, EPERM},
	};
	// /tmp/real-dir must not exist beforehand; it is the target of the link case. Group write
	// passes only with root's group, the sticky bit does not make 1777 acceptable, and a link is
	// refused even when its target would pass.
	ASSERT_EQ(mkdir("/tmp/real-dir", 0755), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(kDir);
		rmdir(kDir);
		harness::Plant(kDir, c.what, c.how);
		if (c.gid) {
			ASSERT_EQ(chown(kDir, 0, c.gid), 0);
		}
		errno = 0;
		int fd = QLIBCTrustDirOpenAt(AT_FDCWD, kDir);
		if (c.err == 0) {
			EXPECT_GE(fd, 0) << strerror(errno);
		} else {
			EXPECT_EQ(fd, -1);
			EXPECT_EQ(errno, c.err) << strerror(errno);
		}
		if (fd >= 0)
			close(fd);
	}
}

TEST(TrustStat, NullIsNotTrusted)
{
	// A null stat pointer counts as untrusted for both the file and the directory checks.
	EXPECT_EQ(QLIBCTrustFileStat(nullptr), 0);
	EXPECT_EQ(QLIBCTrustDirStat(nullptr), 0);
}

} // namespace
