// Puts a thing at a path the way someone else might have left it there, for
// tests of what code does with a name in a place anyone may write.
#ifndef HARNESS_PLANT_H
#define HARNESS_PLANT_H

#include <string>
#include <string_view>
#include <sys/types.h>

namespace harness {

// What Plant puts at a path.
enum class Planted {
	Nothing,     // nothing: the path is left alone
	File,        // a regular file holding text
	Directory,   // an empty directory
	Link,        // a symbolic link to other, which need not exist
	SecondName,  // a hard link: a second name of the existing file other
	Fifo,        // a FIFO
	CharDevice,  // a character device node for device
	BlockDevice, // a block device node for device
};

// What a kind takes; a kind ignores the rest.
struct Planting {
	const char *other = nullptr; // Link: where it points; SecondName: the file it names again
	mode_t mode = 0644;          // all but Link and SecondName: the permission bits, umask aside
	uid_t owner = 0;             // all but SecondName: owner and group, root's when 0
	std::string_view text = "";  // File: the content
	dev_t device = 0;            // CharDevice, BlockDevice
};

// Puts what at path, which must not exist yet; missing parent directories are
// made. A failed step is a fatal failure of the test: a caller that must stop
// there wraps the call in ASSERT_NO_FATAL_FAILURE.
void Plant(const std::string &path, Planted what, const Planting &how = {});

// A tree another user might have put at path: planter's directory, open to
// all, holding planter's file "kept" ("kept\n") and a directory "other" of
// the user other's holding their "file" ("other\n"), which the planter could
// not remove.
void PlantTree(const std::string &path, uid_t planter, uid_t other);

// What stood at path was moved aside whole: beside path there is exactly one
// directory ".<base of path>.*", root's and closed to all others, holding the
// one entry that is PlantTree's tree with its owners and texts intact.
void ExpectTreeSetAside(const std::string &path, uid_t planter, uid_t other);

} // namespace harness

#endif
