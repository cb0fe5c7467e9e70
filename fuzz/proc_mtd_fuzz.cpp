// The /proc/mtd step of the boot-loader rewrite: any list text, or well-formed lines checked against a model.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "updater.h"
#include "updater_flash_internal.h"

namespace {

struct Line {
	std::string name; // as the reader keeps it: at most 31 characters
	uint32_t size, erasesize;
};

// One well-formed partition line in one of the shapes the kernel and its
// relatives print; the name never holds a line end or a NUL.
std::string FormLine(fuzz::Bytes &in, unsigned index, Line *line)
{
	uint8_t shape = in.U8();
	line->size = in.U32();
	line->erasesize = in.U32();
	std::string name = in.Text(40);
	for (char &c : name)
		if (c == '\n' || c == '\r' || c == '\0')
			c = '_';
	line->name = name.substr(0, 31);
	const char *hex = shape & 1 ? "%X" : "%x";
	const char *gap = shape & 2 ? "\t" : shape & 4 ? "   " : " ";
	char size[16], erase[16];
	snprintf(size, sizeof(size), shape & 8 ? hex : shape & 1 ? "%08X" : "%08x", line->size);
	snprintf(erase, sizeof(erase), shape & 8 ? hex : shape & 1 ? "%08X" : "%08x", line->erasesize);
	return "mtd" + std::to_string(index) + ":" + gap + size + gap + erase + gap + "\"" + name + "\"" +
	       (shape & 16 ? " \r\n" : "\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	uint8_t mode = in.U8();
	std::string part = in.Text(40);
	part = part.c_str();
	uint32_t datalen = in.U32();

	std::string text;
	std::vector<Line> lines;
	if (mode & 1) {
		text = "dev:    size   erasesize  name\n";
		while (!in.Empty() && lines.size() < 64) {
			Line l;
			text += FormLine(in, static_cast<unsigned>(lines.size()), &l);
			lines.push_back(l);
		}
	} else {
		text = in.Rest();
	}
	std::string path = fuzz::PrivatePath("mtd");
	fuzz::WriteFile(path, text);
	FILE *fp = fopen(path.c_str(), "re");
	FUZZ_CHECK(fp);
	PATCHINFO entry = {part.c_str(), "RedBoot.msys", 7, datalen, 9, 5, 3, 0, 1};
	const PATCHINFO before = entry;
	int rc = UPDTFillPatchInfoFromMtdList(fp, &entry);
	fclose(fp);

	FUZZ_CHECK(rc == 0 || rc == -1);
	if (rc != 0) {
		FUZZ_CHECK(memcmp(&entry, &before, sizeof(entry)) == 0);
	} else {
		FUZZ_CHECK(entry.part == before.part && entry.file == before.file && entry.datalen == datalen);
		FUZZ_CHECK(entry.required == 1 && entry.delta == 0 && entry.fneedupdate == 1);
	}
	if (!(mode & 1))
		return 0;

	// The first line of that name; its start is the sum of the sizes before it.
	uint32_t start = 0;
	for (const Line &l : lines) {
		if (l.name != part) {
			start += l.size;
			continue;
		}
		if (l.erasesize == 0) {
			FUZZ_CHECK(rc == -1);
			return 0;
		}
		uint64_t need = (static_cast<uint64_t>(datalen) + l.erasesize - 1) / l.erasesize;
		FUZZ_CHECK(rc == 0 && entry.start == start && entry.size == l.size);
		FUZZ_CHECK(entry.balance == static_cast<int32_t>(static_cast<uint32_t>(l.size / l.erasesize - need)));
		return 0;
	}
	FUZZ_CHECK(rc == -1);
	return 0;
}
