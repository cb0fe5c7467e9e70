// Sectioned key=value files: the section list, one section's pairs, one value
// of a section, and the header line functions on every line, over a file of
// any bytes, each compared with a model of the format.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_kv_model.h"
#include "fuzz_support.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"

namespace {

using kvmodel::Table;
using kvmodel::List;

using kvmodel::Pairs;

// A copy of exactly n bytes and a NUL, as a line comes from the reader.
std::unique_ptr<char[]> Exact(const std::string &s, size_t n)
{
	std::unique_ptr<char[]> p(new char[n + 1]);
	memcpy(p.get(), s.data(), n);
	p[n] = '\0';
	return p;
}

// QLIBCFileEnumSection: every header's name in file order; -1 at a header of
// 1024 bytes or more, with the names before it pushed.
int EnumSection(const std::string &text, std::vector<std::string> *names)
{
	for (const std::string &line : kvmodel::Lines(text)) {
		if (!kvmodel::IsHeader(line, static_cast<int>(line.size())))
			continue;
		if (line.size() >= 1024)
			return -1;
		std::string s = kvmodel::CStr(line);
		while (!s.empty() && kvmodel::Blank(s.back()))
			s.pop_back();
		size_t close = s.rfind(']');
		if (close == std::string::npos || close == 0)
			continue;
		names->push_back(s.substr(1, close - 1));
	}
	return static_cast<int>(names->size());
}

// QLIBCFileGetSection: the pairs from the first header of the section to the
// next line starting with "[", comment lines included.
Pairs GetSection(const std::string &text, const std::string &section, Pairs pairs)
{
	bool in = false;
	for (const std::string &l : kvmodel::Lines(text)) {
		if (!in) {
			in = kvmodel::MatchesSection(l, static_cast<int>(l.size()), section);
			continue;
		}
		std::string line = kvmodel::CStr(l), key, value;
		if (!line.empty() && line[0] == '[')
			break;
		if (kvmodel::SepPair(line, &key, &value))
			pairs[key] = value;
	}
	return pairs;
}

void HeaderFunctions(const std::string &line, int len, const std::string &section, int buflen)
{
	auto p = Exact(line, line.size());
	const bool header = kvmodel::IsHeader(line, len);
	FUZZ_CHECK(QLIBCFileIsSectionHeader(p.get(), len) == (header ? 1 : 0));

	const char *name = nullptr;
	int namelen = -1;
	int parsed = QLIBCFileSectionHeaderParse(p.get(), len, &name, &namelen);
	if (!line.empty() && line[0] == '[')
		FUZZ_CHECK(parsed == (header ? 1 : 0));
	if (parsed) {
		FUZZ_CHECK(name == p.get() + 1 && namelen >= 0 && namelen + 2 <= len && p[namelen + 1] == ']');
	}

	// buflen bytes exactly (one guard byte when there are none to give).
	std::unique_ptr<char[]> buf(new char[buflen > 0 ? buflen : 1]);
	memset(buf.get(), '@', buflen > 0 ? buflen : 1);
	int got = QLIBCFileSectionNameGet(p.get(), len, buf.get(), buflen);
	const bool fits = header && namelen < buflen;
	FUZZ_CHECK(got == (fits ? 1 : 0));
	if (got)
		FUZZ_CHECK(kvmodel::CStr(line.substr(1, namelen)) == buf.get());
	else
		FUZZ_CHECK(buf[0] == '@');

	if (len == static_cast<int>(line.size()))
		FUZZ_CHECK(QLIBCFileMatchSection(p.get(), len, section.c_str()) ==
			   (kvmodel::MatchesSection(line, len, section) ? 1 : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const std::string section = kvmodel::CStr(in.Text(16));
	const std::string key = kvmodel::CStr(in.Text(16));
	const int len = in.U8() % 40;
	const int buflen = static_cast<int8_t>(in.U8());
	const uint8_t cut = in.U8();
	const std::string text = in.Rest();
	const std::string path = fuzz::PrivatePath("sections.conf");
	fuzz::WriteFile(path, text);
	const bool modeled = text.find('\0') == std::string::npos;

	// A list and a table that already hold an entry: new ones are added to it.
	List names;
	FUZZ_CHECK(QLIBCSzListPush(&names.l, "before") >= 0);
	int n = QLIBCFileEnumSection(path.c_str(), &names.l);
	std::vector<std::string> wantNames{"before"};
	int want = EnumSection(text, &wantNames);
	FUZZ_CHECK(n == -1 || n == names.l->count);
	if (modeled)
		FUZZ_CHECK(n == want && kvmodel::ToVector(names.l) == wantNames);

	Table pairs;
	FUZZ_CHECK(QLIBCSzHashSetValue(&pairs.t, "before", "1") >= 0);
	n = QLIBCFileGetSection(path.c_str(), section.c_str(), &pairs.t);
	Pairs map = kvmodel::ToMap(pairs.t);
	FUZZ_CHECK(n == static_cast<int>(map.size()));
	Pairs only = GetSection(text, section, {});
	if (modeled) {
		Pairs expected = only;
		expected.emplace("before", "1");
		FUZZ_CHECK(map == expected);
	}

	// One value, truncated to the exact buffer it is given.
	std::unique_ptr<char[]> buf(new char[len > 0 ? len : 1]);
	QLIBCErrorSet(0, nullptr, 0);
	int ret = QLIBCFileGetSectionValue(path.c_str(), section.c_str(), key.c_str(), len > 0 ? buf.get() : nullptr, len);
	FUZZ_CHECK(ret == 0 || ret == -1);
	if (ret == 0)
		FUZZ_CHECK(strnlen(buf.get(), len) < static_cast<size_t>(len));
	if (modeled) {
		auto it = only.find(key);
		if (len <= 0) {
			FUZZ_CHECK(ret == -1 && QLIBCErrorGet() == QLIBC_ERR_BAD_PARAMETERS);
		} else if (only.empty()) {
			FUZZ_CHECK(ret == -1 && QLIBCErrorGet() == QLIBC_ERR_SECTION_NOT_FOUND);
		} else if (it == only.end()) {
			FUZZ_CHECK(ret == -1 && QLIBCErrorGet() == QLIBC_ERR_KEY_NOT_FOUND);
		} else {
			FUZZ_CHECK(ret == 0 && it->second.substr(0, len - 1) == buf.get());
		}
	}

	// The header functions on the lines as read (the first few and every one
	// that starts like a header), and cut short by a few bytes.
	int others = 0;
	for (const std::string &line : kvmodel::Lines(text)) {
		if (line[0] != '[' && ++others > 4)
			continue;
		int full = static_cast<int>(line.size());
		HeaderFunctions(line, full, section, buflen);
		HeaderFunctions(line, full - std::min(full, cut % 4), section, buflen);
	}
	return 0;
}
