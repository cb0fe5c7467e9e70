// Runs one table of calls against a kernel MTD device and a stand-in device of
// the same geometry (both seen through the preloaded stand-in) and prints how
// each answered:
//   fakemtd_conformance KERNEL_DEV STANDIN_DEV
//   ROW name kernel=RESULT/ERRNO standin=RESULT/ERRNO same|DIFF
// Exit status 1 when a row not marked as a known difference differs, 2 when
// the devices cannot be compared at all.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <mtd/mtd-abi.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Raw request numbers passed to ioctl unchanged. The readonly_resize row sends kSetSize with a
// SizeRecord, the fismodify rows send kModifyEntry with an EntryRecord, and the unknown-ioctl rows
// send kUnknown with no argument.
constexpr unsigned long kSetSize = 0x40084d16;
constexpr unsigned long kModifyEntry = 0x401c4d17;
constexpr unsigned long kUnknown = 0x4d7f;

struct SizeRecord {
	uint32_t start, size;
};
// Passed by address with kModifyEntry: a 16-byte name, then three 32-bit fields. A brace
// initializer zero-pads the name.
struct EntryRecord {
	char name[16];
	uint32_t start, size, dataLength;
};

// Geometry shared by both devices, taken from the kernel's.
uint32_t S;
// Erase size, read like S by the row lambdas while they run. main sets both from the kernel device
// before Table builds any row.
uint32_t E;

// Errnos outside the list come back as decimal text in a static buffer that the next such call
// overwrites. Out copies the text into a string straight away.
const char *ErrName(int e)
{
	switch (e) {
	case 0: return "0";
	case EPERM: return "EPERM";
	case EIO: return "EIO";
	case EBADF: return "EBADF";
	case EFAULT: return "EFAULT";
	case EINVAL: return "EINVAL";
	case ENOSPC: return "ENOSPC";
	case ENOTTY: return "ENOTTY";
	case EROFS: return "EROFS";
	case EACCES: return "EACCES";
	case ENXIO: return "ENXIO";
	case ENODEV: return "ENODEV";
	case EOPNOTSUPP: return "EOPNOTSUPP";
	default: {
		static char buf[16];
		snprintf(buf, sizeof(buf), "%d", e);
		return buf;
	}
	}
}

// "RESULT/ERRNO" of one call.
std::string Out(long r)
{
	// errno is read only for a negative result. Every caller calls Out before close, so close
	// cannot replace the errno being reported.
	int e = r < 0 ? errno : 0;
	return std::to_string(r) + "/" + ErrName(e);
}

// Bytes as hex when short, else a hash of them.
std::string Bytes(const std::string &b)
{
	char buf[40];
	std::string s = ":";
	// Sixteen bytes or fewer print as hex, so "AB" gives ":4142".
	if (b.size() <= 16) {
		for (unsigned char c : b) {
			snprintf(buf, sizeof(buf), "%02x", c);
			s += buf;
		}
		return s;
	}
	// Longer data gives ":SIZE#HASH", using a 32-bit FNV-1a hash. The two devices are then
	// compared by length and hash rather than by byte dump.
	uint32_t h = 2166136261u;
	for (unsigned char c : b)
		h = (h ^ c) * 16777619u;
	snprintf(buf, sizeof(buf), "%zu#%08x", b.size(), h);
	return s + buf;
}

// Parts in the order written: the elements of a braced list are evaluated in
// order, the operands of + are not.
std::string Cat(std::initializer_list<std::string> parts)
{
	std::string s;
	for (const auto &p : parts)
		s += p;
	return s;
}

// An open failure exits with 2, because a device that cannot be opened cannot be compared at all,
// which is not the same as a differing row.
int Open(const std::string &dev, int flags)
{
	int fd = open(dev.c_str(), flags);
	if (fd < 0) {
		fprintf(stderr, "fakemtd_conformance: cannot open %s: %s\n", dev.c_str(), strerror(errno));
		exit(2);
	}
	return fd;
}

// The device's bytes at off, read on a descriptor of its own.
std::string Peek(const std::string &dev, uint32_t off, size_t len)
{
	// Uses a separate descriptor, so the position and access mode of the descriptor under test are
	// not touched.
	int fd = Open(dev, O_RDONLY);
	std::string b(len, '\0');
	ssize_t n = pread(fd, b.data(), len, off);
	close(fd);
	// A failed read gives an empty string, and a short read gives fewer bytes.
	b.resize(n < 0 ? 0 : n);
	return b;
}

void Poke(const std::string &dev, uint32_t off, const std::string &bytes)
{
	int fd = Open(dev, O_RDWR);
	// Any short or failed write is fatal: the rows rely on these setup bytes being in place.
	if (pwrite(fd, bytes.data(), bytes.size(), off) != static_cast<ssize_t>(bytes.size())) {
		fprintf(stderr, "fakemtd_conformance: cannot write %s: %s\n", dev.c_str(), strerror(errno));
		exit(2);
	}
	close(fd);
}

// main calls this on each device before every row, so each row starts from a device erased over
// its whole size S.
void EraseAll(const std::string &dev)
{
	int fd = Open(dev, O_RDWR);
	erase_info_user ei{0, S};
	if (ioctl(fd, MEMERASE, &ei) != 0) {
		fprintf(stderr, "fakemtd_conformance: cannot erase %s: %s\n", dev.c_str(), strerror(errno));
		exit(2);
	}
	close(fd);
}

// Opens a fresh descriptor with the given flags, so the read-only and write-only rows check how
// the access mode affects the call.
std::string Ioctl(const std::string &dev, int flags, unsigned long request, void *arg)
{
	int fd = Open(dev, flags);
	std::string r = Out(ioctl(fd, request, arg));
	close(fd);
	return r;
}

std::string EraseRange(const std::string &dev, uint32_t start, uint32_t length, int flags = O_RDWR)
{
	erase_info_user ei{start, length};
	return Ioctl(dev, flags, MEMERASE, &ei);
}

// Zeroes 8 bytes at `at`, erases the range and shows what became of them.
std::string EraseSeen(const std::string &dev, uint32_t at, uint32_t start, uint32_t length, int flags = O_RDWR)
{
	// The zeroed bytes show the erase's reach: if they still read 00 afterwards, the erase did not
	// cover them.
	Poke(dev, at, std::string(8, '\0'));
	std::string r = EraseRange(dev, start, length, flags);
	return r + Bytes(Peek(dev, at, 8));
}

std::string Pread(const std::string &dev, size_t len, off_t off, int flags = O_RDONLY)
{
	int fd = Open(dev, flags);
	std::string b(len, '\0');
	ssize_t n = pread(fd, b.data(), len, off);
	// Out is taken before close so that errno still belongs to pread.
	std::string r = Out(n);
	close(fd);
	b.resize(n < 0 ? 0 : n);
	return r + Bytes(b);
}

std::string Pwrite(const std::string &dev, const std::string &bytes, off_t off, int flags = O_RDWR)
{
	int fd = Open(dev, flags);
	std::string r = Out(pwrite(fd, bytes.data(), bytes.size(), off));
	close(fd);
	return r;
}

// lseek, then read or write len bytes, then where the position is.
std::string SeekThen(const std::string &dev, off_t off, int whence, bool write, size_t len)
{
	// The result reads as "SEEK;IO;POS". For example, read_crossing_end_moves_position seeks to
	// S-4 and reads 16 bytes, then shows how many bytes came back and where the position ended up.
	int fd = Open(dev, O_RDWR);
	std::string r = Out(lseek(fd, off, whence));
	std::string b(len, '\0');
	// A write sends len zero bytes, and a read fills the same buffer.
	ssize_t n = write ? ::write(fd, b.data(), len) : read(fd, b.data(), len);
	r += ";" + Out(n);
	r += ";" + Out(lseek(fd, 0, SEEK_CUR));
	close(fd);
	return r;
}

std::string MtdInfo(const std::string &dev, int flags, const std::function<uint32_t(const mtd_info_user &)> &field)
{
	mtd_info_user info;
	// Fields that the call leaves unset then show the 0xAA pattern on both devices instead of
	// leftover stack bytes.
	memset(&info, 0xAA, sizeof(info));
	std::string r = Ioctl(dev, flags, MEMGETINFO, &info);
	return r + ":" + std::to_string(field(info));
}

std::string Entry(const char *name, uint32_t start, uint32_t size, uint32_t length)
{
	// Builds one 256-byte record: the name zero-padded to 16 bytes, start at byte 16, size at byte
	// 24 and length at byte 32. The remaining bytes are 0x11.
	std::string e(256, '\x11');
	memset(e.data(), 0, 16);
	memcpy(e.data(), name, strlen(name));
	memcpy(e.data() + 16, &start, 4);
	memcpy(e.data() + 24, &size, 4);
	memcpy(e.data() + 32, &length, 4);
	return e;
}

// Runs rows with the stand-in's rules replaced by text, the old rules put back after.
struct Rules {
	std::string path;
	std::string saved;
	bool had = false;
	explicit Rules(const std::string &text)
	{
		// When the variable is unset or empty, path stays empty, no rules change and the
		// destructor does nothing.
		const char *p = getenv("FAKEMTD_FAULTS");
		if (!p || !*p)
			return;
		path = p;
		// had records whether a rules file existed, so the destructor either puts the saved text
		// back or deletes the file it created.
		if (FILE *f = fopen(p, "r")) {
			char buf[4096];
			size_t n;
			while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
				saved.append(buf, n);
			fclose(f);
			had = true;
		}
		Put(text);
	}
	~Rules()
	{
		if (path.empty())
			return;
		if (had)
			Put(saved);
		else
			unlink(path.c_str());
	}
	void Put(const std::string &text)
	{
		// Writes beside the rules file and then renames it over the file. On the same file system,
		// rename replaces the file in one step, so a reader sees either the old rules or the whole
		// new text.
		std::string tmp = path + ".conformance";
		FILE *f = fopen(tmp.c_str(), "w");
		if (!f)
			return;
		fwrite(text.data(), 1, text.size(), f);
		fclose(f);
		rename(tmp.c_str(), path.c_str());
	}
};

// run gets a device path and returns a string. A row matches when both devices give the same
// string.
struct Row {
	const char *name;
	const char *known; // why the two differ on purpose, or nullptr
	std::function<std::string(const std::string &dev)> run;
};

// The lambdas read S and E when they run, not when the table is built. Rows that use pattern
// capture it by value, so it outlives this function.
std::vector<Row> Table(const std::string &kernelDev)
{
	const std::string pattern = "0123456789abcdef";
	std::vector<Row> rows = {
		// reads
		{"read_inside", nullptr, [=](const std::string &d) { Poke(d, 0x100, pattern); return Pread(d, 16, 0x100); }},
		{"read_crossing_end", nullptr,
		 [=](const std::string &d) { Poke(d, S - 8, "ABCDEFGH"); return Pread(d, 16, S - 8); }},
		{"read_at_end", nullptr, [](const std::string &d) { return Pread(d, 16, S); }},
		{"read_past_end", nullptr, [](const std::string &d) { return Pread(d, 16, S + 0x10000); }},
		{"read_zero_at_end", nullptr, [](const std::string &d) { return Pread(d, 0, S); }},
		{"read_negative_offset", nullptr, [](const std::string &d) { return Pread(d, 1, -1); }},
		{"read_whole_and_more", nullptr, [](const std::string &d) { return Pread(d, S + 100, 0); }},
		{"read_after_seek_to_end", nullptr,
		 [](const std::string &d) { return SeekThen(d, 0, SEEK_END, false, 16); }},
		{"read_crossing_end_moves_position", nullptr,
		 [](const std::string &d) { return SeekThen(d, S - 4, SEEK_SET, false, 16); }},
		// writes
		{"write_inside", nullptr,
		 [=](const std::string &d) { return Cat({Pwrite(d, pattern, 0x100), Bytes(Peek(d, 0x100, 16))}); }},
		{"write_crossing_end", nullptr,
		 [=](const std::string &d) { return Cat({Pwrite(d, pattern, S - 8), Bytes(Peek(d, S - 8, 8))}); }},
		{"write_at_end", nullptr, [=](const std::string &d) { return Pwrite(d, pattern, S); }},
		{"write_past_end", nullptr, [=](const std::string &d) { return Pwrite(d, pattern, S + 0x10000); }},
		{"write_zero_at_end", nullptr, [](const std::string &d) { return Pwrite(d, "", S); }},
		{"write_zero_inside", nullptr, [](const std::string &d) { return Pwrite(d, "", 0x100); }},
		{"write_negative_offset", nullptr, [](const std::string &d) { return Pwrite(d, "x", -1); }},
		{"write_crossing_end_then_again", nullptr,
		 [](const std::string &d) { return Cat({SeekThen(d, S - 4, SEEK_SET, true, 16), ";", Pwrite(d, "x", S)}); }},
		{"write_zero_after_seek_to_end", nullptr,
		 [](const std::string &d) { return SeekThen(d, 0, SEEK_END, true, 0); }},
		{"write_unerased_clears_bits", "NOR programming only clears bits; the RAM-type device overwrites",
		 [](const std::string &d) {
			 // The device is erased before the row, so it starts at 0xFF. Programming 0x0F then
			 // 0xF0 leaves 0x00 if bits can only be cleared, and 0xF0 if the second write
			 // overwrites the first.
			 return Cat({Pwrite(d, "\x0F", 0x100), ";", Pwrite(d, "\xF0", 0x100), Bytes(Peek(d, 0x100, 1))});
		 }},
		// positions
		{"seek_past_end_then_read", nullptr,
		 [](const std::string &d) { return SeekThen(d, S + 1, SEEK_SET, false, 4); }},
		{"seek_past_end_then_write", nullptr,
		 [](const std::string &d) { return SeekThen(d, S + 0x10000, SEEK_SET, true, 4); }},
		{"seek_cur_past_end", nullptr, [](const std::string &d) { return SeekThen(d, S, SEEK_CUR, false, 0); }},
		{"seek_end_plus_one", nullptr, [](const std::string &d) { return SeekThen(d, 1, SEEK_END, false, 0); }},
		{"seek_before_start", nullptr, [](const std::string &d) { return SeekThen(d, -1, SEEK_SET, false, 0); }},
		{"seek_data", nullptr, [](const std::string &d) { return SeekThen(d, 0, SEEK_DATA, false, 0); }},
		// geometry
		{"getinfo_size", nullptr, [](const std::string &d) { return MtdInfo(d, O_RDWR, [](auto &i) { return i.size; }); }},
		{"getinfo_erasesize", nullptr,
		 [](const std::string &d) { return MtdInfo(d, O_RDWR, [](auto &i) { return i.erasesize; }); }},
		{"getinfo_writesize", nullptr,
		 [](const std::string &d) { return MtdInfo(d, O_RDWR, [](auto &i) { return i.writesize; }); }},
		{"getinfo_oobsize", nullptr,
		 [](const std::string &d) { return MtdInfo(d, O_RDWR, [](auto &i) { return i.oobsize; }); }},
		{"getinfo_type", "RAM-type device against NOR flash",
		 [](const std::string &d) { return MtdInfo(d, O_RDWR, [](auto &i) { return uint32_t(i.type); }); }},
		{"getinfo_flags", "RAM-type device against NOR flash",
		 [](const std::string &d) { return MtdInfo(d, O_RDWR, [](auto &i) { return i.flags; }); }},
		{"getinfo_readonly", nullptr,
		 [](const std::string &d) { return MtdInfo(d, O_RDONLY, [](auto &i) { return i.size; }); }},
		{"getinfo_null", nullptr, [](const std::string &d) { return Ioctl(d, O_RDWR, MEMGETINFO, nullptr); }},
		{"fstat_size", "a character device has no size, a file has",
		 [](const std::string &d) {
			 struct stat st;
			 int fd = Open(d, O_RDONLY);
			 std::string r = Out(fstat(fd, &st));
			 close(fd);
			 // Prints the result, then the size fstat reported.
			 return r + ":" + std::to_string(st.st_size);
		 }},
		// erases
		{"erase_aligned", nullptr,
		 [](const std::string &d) {
			 // Block 2 is zeroed and only block 1 is erased. Block 2 should still read zero
			 // afterwards, showing that the erase stayed inside its range.
			 Poke(d, 2 * E, std::string(8, '\0'));
			 return Cat({EraseSeen(d, E, E, E), Bytes(Peek(d, 2 * E, 8))});
		 }},
		{"erase_whole", nullptr, [](const std::string &d) { return EraseSeen(d, S - 8, 0, S); }},
		{"erase_unaligned_start", "NOR driver refuses; block2mtd erases the pages it covers",
		 [](const std::string &d) { return EraseSeen(d, E, E / 2, E); }},
		{"erase_unaligned_length", "NOR driver refuses; block2mtd erases the pages it covers",
		 [](const std::string &d) { return EraseSeen(d, 0, 0, E + 1); }},
		{"erase_page_length", "NOR driver refuses; block2mtd erases the pages it covers",
		 [](const std::string &d) { return EraseSeen(d, 0, 0, 4096); }},
		{"erase_below_a_page", "NOR driver refuses; block2mtd erases the pages it covers (none)",
		 [](const std::string &d) { return EraseSeen(d, 0, 0, 1); }},
		{"erase_length_zero", nullptr,
		 [](const std::string &d) { return EraseSeen(d, E, E, 0); }},
		{"erase_length_zero_unaligned", nullptr, [](const std::string &d) { return EraseRange(d, E / 2, 0); }},
		{"erase_length_zero_at_end", nullptr, [](const std::string &d) { return EraseRange(d, S, 0); }},
		{"erase_beyond_end", nullptr, [](const std::string &d) { return EraseRange(d, S, E); }},
		{"erase_crossing_end", nullptr,
		 [](const std::string &d) { return EraseSeen(d, S - E, S - E, 2 * E); }},
		{"erase_wrapping", nullptr, [](const std::string &d) { return EraseRange(d, 0xFFFF0000u, 0x20000); }},
		{"erase_null", nullptr, [](const std::string &d) { return Ioctl(d, O_RDWR, MEMERASE, nullptr); }},
		{"erase_then_read", nullptr,
		 [=](const std::string &d) {
			 // The pattern is written first so the read shows whether the erase removed it.
			 Poke(d, 0, pattern);
			 return Cat({EraseRange(d, 0, E), ";", Pread(d, 16, 0)});
		 }},
		// a descriptor opened for reading only
		{"readonly_write", nullptr, [=](const std::string &d) { return Pwrite(d, pattern, 0, O_RDONLY); }},
		{"readonly_write_at_end", nullptr, [=](const std::string &d) { return Pwrite(d, pattern, S, O_RDONLY); }},
		{"readonly_erase", nullptr,
		 [](const std::string &d) { return EraseSeen(d, 0, 0, E, O_RDONLY); }},
		{"readonly_erase_null", nullptr, [](const std::string &d) { return Ioctl(d, O_RDONLY, MEMERASE, nullptr); }},
		{"readonly_lock_null", nullptr, [](const std::string &d) { return Ioctl(d, O_RDONLY, MEMLOCK, nullptr); }},
		{"readonly_erase_bad_range", nullptr, [](const std::string &d) { return EraseRange(d, S, E, O_RDONLY); }},
		{"readonly_lock", nullptr,
		 [](const std::string &d) {
			 erase_info_user ei{0, S};
			 return Ioctl(d, O_RDONLY, MEMLOCK, &ei);
		 }},
		{"readonly_unlock", nullptr,
		 [](const std::string &d) {
			 erase_info_user ei{0, S};
			 return Ioctl(d, O_RDONLY, MEMUNLOCK, &ei);
		 }},
		{"readonly_resize", nullptr,
		 [](const std::string &d) {
			 SizeRecord rs{0, S};
			 return Ioctl(d, O_RDONLY, kSetSize, &rs);
		 }},
		{"readonly_fismodify", nullptr,
		 [](const std::string &d) {
			 // The RedBoot record covers the whole device with data length 1.
			 EntryRecord rec{"RedBoot", 0, S, 1};
			 return Ioctl(d, O_RDONLY, kModifyEntry, &rec);
		 }},
		{"readonly_unknown", nullptr, [](const std::string &d) { return Ioctl(d, O_RDONLY, kUnknown, nullptr); }},
		{"writeonly_read", nullptr, [](const std::string &d) { return Pread(d, 4, 0, O_WRONLY); }},
		{"writeonly_getinfo", nullptr,
		 [](const std::string &d) { return MtdInfo(d, O_WRONLY, [](auto &i) { return i.size; }); }},
		{"unknown_ioctl", nullptr, [](const std::string &d) { return Ioctl(d, O_RDWR, kUnknown, nullptr); }},
		// what the stand-in serves on both
		{"lock_whole", nullptr,
		 [](const std::string &d) {
			 erase_info_user ei{0, S};
			 return Ioctl(d, O_RDWR, MEMLOCK, &ei);
		 }},
		{"unlock_whole", nullptr,
		 [](const std::string &d) {
			 erase_info_user ei{0, S};
			 return Ioctl(d, O_RDWR, MEMUNLOCK, &ei);
		 }},
		{"unlock_beyond_end", nullptr,
		 [](const std::string &d) {
			 erase_info_user ei{S, E};
			 return Ioctl(d, O_RDWR, MEMUNLOCK, &ei);
		 }},
		{"fismodify_entry", nullptr,
		 [](const std::string &d) {
			 // Puts two records in block 0 and one in block 1, then modifies "linux". The output
			 // shows the three 256-byte records of block 0 and the first record of block 1, so it
			 // reveals which records changed.
			 Poke(d, 0, Entry("RedBoot", 0, 0x40000, 0x30000) + Entry("linux", 0x40000, 0x100000, 1234));
			 Poke(d, E, Entry("other", 0, 0, 0));
			 EntryRecord rec{"linux", 0x50000, 0x80000, 777};
			 return Cat({Ioctl(d, O_RDWR, kModifyEntry, &rec), Bytes(Peek(d, 0, 768)), Bytes(Peek(d, E, 256))});
		 }},
		{"fismodify_missing", nullptr,
		 [](const std::string &d) {
			 Poke(d, 0, Entry("RedBoot", 0, 0x40000, 0x30000));
			 // Only the RedBoot record is present, so the name "linu" matches no record.
			 EntryRecord rec{"linu", 0x50000, 0x80000, 777};
			 return Cat({Ioctl(d, O_RDWR, kModifyEntry, &rec), Bytes(Peek(d, 0, 512))});
		 }},
	};
	// The kernel's own answer to lock and unlock, let through by rule.
	std::string let = "lock " + kernelDev + " * kernel; unlock " + kernelDev + " * kernel\n";
	// Adds a lock row and an unlock row. Each lambda captures let and request by value because the
	// loop variable goes out of scope.
	for (unsigned long request : {MEMLOCK, MEMUNLOCK}) {
		rows.push_back({request == MEMLOCK ? "lock_kernel_action" : "unlock_kernel_action",
				"no lock on block2mtd; the stand-in serves it", [let, request](const std::string &d) {
					Rules rules(let);
					erase_info_user ei{0, S};
					return Ioctl(d, O_RDWR, request, &ei);
				}});
	}
	return rows;
}

// Returns the device size and stores the erase size through erasesize. Exits with 2 when the
// device answers MEMGETINFO with an error.
uint32_t Geometry(const std::string &dev, uint32_t *erasesize)
{
	int fd = Open(dev, O_RDONLY);
	mtd_info_user info{};
	if (ioctl(fd, MEMGETINFO, &info) != 0) {
		fprintf(stderr, "fakemtd_conformance: no MTD geometry for %s: %s\n", dev.c_str(), strerror(errno));
		exit(2);
	}
	close(fd);
	*erasesize = info.erasesize;
	return info.size;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: fakemtd_conformance KERNEL_DEV STANDIN_DEV\n");
		return 2;
	}
	const std::string kernelDev = argv[1], standinDev = argv[2];
	uint32_t es2;
	S = Geometry(kernelDev, &E);
	// The devices must match in size and erase size, and hold at least four erase blocks, because
	// rows touch block 2 and the range from S-E. For example, S=0x40000 with E=0x10000 passes,
	// while S=0x30000 fails.
	if (Geometry(standinDev, &es2) != S || es2 != E || E == 0 || S < 4 * E) {
		fprintf(stderr, "fakemtd_conformance: %s and %s differ in geometry\n", argv[1], argv[2]);
		return 2;
	}
	int bad = 0;
	// The table is built only after S and E are set.
	for (const Row &row : Table(kernelDev)) {
		std::string got[2];
		for (int i = 0; i < 2; ++i) {
			const std::string &dev = i == 0 ? kernelDev : standinDev;
			// Erases the device before each run, so earlier rows leave nothing behind. The kernel
			// device always runs first.
			EraseAll(dev);
			got[i] = row.run(dev);
		}
		bool same = got[0] == got[1];
		printf("ROW %s kernel=%s standin=%s %s%s%s\n", row.name, got[0].c_str(), got[1].c_str(),
		       same ? "same" : "DIFF", row.known ? " known: " : "", row.known ? row.known : "");
		// Only an unexplained difference counts toward exit status 1; a known difference is
		// printed but not counted.
		if (!same && !row.known)
			++bad;
	}
	fflush(stdout);
	return bad ? 1 : 0;
}
