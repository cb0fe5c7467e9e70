// Binding files: the progress file /tmp/.ha.status read and rewritten, and the
// line files' tools (line test, first line taken off) on any bytes.
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "fuzz_support.h"
#include "quorha/ha_bind.h"

namespace {

const char kPassiveFlag[] = "/tmp/.ha_passive_is_binding";

std::string Trimmed(const std::string &s)
{
	const char *blanks = " \t\r\n";
	size_t b = s.find_first_not_of(blanks);
	if (b == std::string::npos)
		return "";
	return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

void CheckProgressFile(fuzz::Bytes &in)
{
	const int binding = static_cast<int>(in.U32());
	const int unbinding = static_cast<int>(in.U32());
	const std::string text = in.Rest();
	fuzz::WriteFile(HA_BIND_STATUS_PATH, text);
	unlink(kPassiveFlag);

	int b0 = -1, u0 = -1;
	int rb = HABindingProgressGet(&b0);
	int ru = HAUnbindingProgressGet(&u0);
	FUZZ_CHECK((rb == 0 || rb == -1) && (ru == 0 || ru == -1));
	if (rb == -1)
		FUZZ_CHECK(b0 == 0);
	if (ru == -1)
		FUZZ_CHECK(u0 == 0);
	FUZZ_CHECK(HAIsPassiveBinding() == (rb == 0 && b0 != HA_BIND_PROGRESS_DONE ? 1 : 0));
	FUZZ_CHECK(fuzz::ReadFile(HA_BIND_STATUS_PATH) == text);

	// Each key written reads back, and the other key keeps its value.
	int b = -1, u = -1;
	FUZZ_CHECK(HABindingProgressSet(binding) == 0);
	FUZZ_CHECK(HABindingProgressGet(&b) == 0 && b == binding);
	FUZZ_CHECK(HAUnbindingProgressGet(&u) == ru && u == u0);
	FUZZ_CHECK(HAUnbindingProgressSet(unbinding) == 0);
	FUZZ_CHECK(HAUnbindingProgressGet(&u) == 0 && u == unbinding);
	FUZZ_CHECK(HABindingProgressGet(&b) == 0 && b == binding);
	FUZZ_CHECK(HAIsPassiveBinding() == (binding != HA_BIND_PROGRESS_DONE ? 1 : 0));
}

void CheckLineFile(fuzz::Bytes &in)
{
	const int len = in.U8() % 40;
	const std::string needle = in.Text(24).c_str(); // as the reader sees it
	const std::string text = in.Rest();
	const std::string path = fuzz::PrivatePath("ip.list");
	fuzz::WriteFile(path, text);

	int has = HAFileHasLine(path.c_str(), needle.c_str());
	FUZZ_CHECK(has == 0 || has == 1);
	// Lines shorter than the reader's pieces and without zero bytes: a
	// trimmed line equal to the text.
	if (text.find('\0') == std::string::npos) {
		bool model = false, shortLines = true;
		size_t at = 0;
		while (at < text.size()) {
			size_t nl = text.find('\n', at);
			size_t end = nl == std::string::npos ? text.size() : nl + 1;
			std::string line = text.substr(at, end - at);
			shortLines &= line.size() < 1000;
			std::string t = Trimmed(line);
			model |= !t.empty() && t == needle;
			at = end;
		}
		if (shortLines)
			FUZZ_CHECK(has == (model ? 1 : 0));
	}
	FUZZ_CHECK(fuzz::ReadFile(path) == text);

	// The first line comes off, line feed included, cut to the buffer.
	std::unique_ptr<char[]> line(new char[len ? len : 1]);
	memset(line.get(), 'Q', len ? len : 1);
	int r = HAFilePopFirstLine(path.c_str(), len ? line.get() : nullptr, len);
	std::string after = fuzz::ReadFile(path);
	if (len == 0) {
		FUZZ_CHECK(r == -1 && after == text);
		return;
	}
	FUZZ_CHECK(r == 0);
	size_t nl = text.find('\n');
	size_t cut = nl == std::string::npos ? text.size() : nl + 1;
	FUZZ_CHECK(after == text.substr(cut));
	if (text.empty()) {
		for (int i = 0; i < len; ++i)
			FUZZ_CHECK(line[i] == 'Q');
		return;
	}
	FUZZ_CHECK(memchr(line.get(), '\0', len));
	std::string first = text.substr(0, cut);
	std::string got(line.get());
	FUZZ_CHECK(first.compare(0, got.size(), got) == 0);
	if (first.find('\0') == std::string::npos)
		FUZZ_CHECK(got == first.substr(0, len - 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	if (in.U8() & 1) {
		CheckLineFile(in);
	} else {
		CheckProgressFile(in);
	}
	return 0;
}
