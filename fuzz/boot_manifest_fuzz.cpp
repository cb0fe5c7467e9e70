// Boot-image install's pick of the patch manifest's lines for each image of
// the set, as the boot partition's new manifest takes them.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "updater_boot_internal.h"

namespace {

char Lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// name anywhere in the line's text (up to its first NUL), ASCII case ignored.
bool Holds(const std::string &line, const std::string &name)
{
	std::string text = line.c_str(), lowLine, lowName;
	for (char c : text)
		lowLine += Lower(c);
	for (char c : name)
		lowName += Lower(c);
	return lowLine.find(lowName) != std::string::npos;
}

// The manifest's lines, each with its newline (the last may lack one).
std::vector<std::string> Lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t at = 0;
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		end = end == std::string::npos ? text.size() : end + 1;
		lines.push_back(text.substr(at, end - at));
		at = end;
	}
	return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	std::string own = in.Text(24).c_str();
	std::string text = in.Rest();
	std::string path = fuzz::PrivatePath("checksum.quor");
	fuzz::WriteFile(path, text);
	std::vector<std::string> lines = Lines(text);

	// The set in table order, then a name of the input's own, into one manifest.
	std::string got, want;
	for (const std::string name : {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", own.c_str()}) {
		int count = 0;
		for (const auto &l : lines) {
			if (!Holds(l, name))
				continue;
			want += l;
			if (l.back() != '\n')
				want += '\n';
			++count;
		}
		size_t before = got.size();
		FUZZ_CHECK(UPDTBootManifestLines(path.c_str(), name.c_str(), &got) == count);
		FUZZ_CHECK(got.size() >= before);
		FUZZ_CHECK(got == want);
	}
	// The manifest is only read.
	FUZZ_CHECK(fuzz::ReadFile(path) == text);
	FUZZ_CHECK(UPDTBootManifestLines(fuzz::PrivatePath("absent").c_str(), "hda1.tgz", &got) == -1 && got == want);
	return 0;
}
