// Key=value readers of several keys: the listed keys or all of them, every
// pair, and the line key test, over a file of any bytes, each compared with a
// model of the format.
#include <cstring>
#include <memory>
#include <set>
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

const char *const kSeparators[] = {"=", "=:", ":", " =", "\t", ""};

// QLIBCFileGetKeys: key up to the first separator character after any leading
// ones, value the rest; with wanted keys, each key's first line only.
Pairs GetKeys(const std::string &text, const std::string &sep, std::vector<std::string> listed, Pairs pairs)
{
	std::set<std::string> wanted(listed.begin(), listed.end());
	const bool filter = !wanted.empty();
	for (const std::string &l : kvmodel::Lines(text)) {
		std::string line = kvmodel::CStr(l);
		if (kvmodel::Comment(line))
			continue;
		size_t from = line.find_first_not_of(sep);
		if (from == std::string::npos)
			continue;
		size_t end = line.find_first_of(sep, from);
		if (end == std::string::npos)
			continue;
		std::string key = kvmodel::Trim(line.substr(from, end - from));
		std::string value = kvmodel::Trim(line.substr(end + 1));
		if (!filter) {
			pairs[key] = value;
			continue;
		}
		if (!wanted.erase(key))
			continue;
		pairs[key] = value;
		if (wanted.empty())
			break;
	}
	return pairs;
}

Pairs GetPair(const std::string &text, Pairs pairs)
{
	for (const std::string &l : kvmodel::Lines(text)) {
		std::string line = kvmodel::CStr(l), key, value;
		if (!kvmodel::Comment(line) && kvmodel::SepPair(line, &key, &value))
			pairs[key] = value;
	}
	return pairs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const uint8_t mode = in.U8();
	std::string sep = kSeparators[(mode >> 1) % 6];
	if (mode & 0x80)
		sep = kvmodel::CStr(in.Text(3));
	std::vector<std::string> listed;
	List keys;
	int nkeys = (mode & 1) ? in.U8() % 5 : 0;
	for (int i = 0; i < nkeys; ++i) {
		listed.push_back(kvmodel::CStr(in.Text(8)));
		FUZZ_CHECK(QLIBCSzListPush(&keys.l, listed.back().c_str()) >= 0);
	}
	// Entries the tables already hold stay and count.
	Pairs before;
	int npre = in.U8() % 3;
	for (int i = 0; i < npre; ++i) {
		std::string k = kvmodel::CStr(in.Text(8));
		before[k] = kvmodel::CStr(in.Text(8));
	}
	const std::string matchKey = kvmodel::CStr(in.Text(12));
	const std::string text = in.Rest();
	const std::string path = fuzz::PrivatePath("settings.conf");
	fuzz::WriteFile(path, text);
	const bool modeled = text.find('\0') == std::string::npos;

	Table got, pairs;
	for (const auto &[k, v] : before) {
		FUZZ_CHECK(QLIBCSzHashSetValue(&got.t, k.c_str(), v.c_str()) >= 0);
		FUZZ_CHECK(QLIBCSzHashSetValue(&pairs.t, k.c_str(), v.c_str()) >= 0);
	}

	int n = QLIBCFileGetKeys(path.c_str(), (mode & 1) ? keys.l : nullptr, &got.t, sep.c_str());
	Pairs map = kvmodel::ToMap(got.t);
	FUZZ_CHECK(n == static_cast<int>(map.size()));
	// The caller's list is left as it was.
	FUZZ_CHECK(kvmodel::ToVector(keys.l) == listed);
	if (modeled)
		FUZZ_CHECK(map == GetKeys(text, sep, listed, before));

	n = QLIBCFileGetPair(path.c_str(), &pairs.t);
	map = kvmodel::ToMap(pairs.t);
	FUZZ_CHECK(n == static_cast<int>(map.size()));
	if (modeled)
		FUZZ_CHECK(map == GetPair(text, before));

	// The line key test on each line as read, in a buffer of exactly its size.
	for (const std::string &line : kvmodel::Lines(text)) {
		std::unique_ptr<char[]> copy(new char[line.size() + 1]);
		memcpy(copy.get(), line.data(), line.size());
		copy[line.size()] = '\0';
		std::string key, raw;
		bool hasRaw;
		bool match = kvmodel::ReaderKey(kvmodel::CStr(line), &key, &hasRaw, &raw) && key == matchKey;
		FUZZ_CHECK(QLIBCFileLineKeyMatch(copy.get(), matchKey.c_str()) == (match ? 1 : 0));
	}
	return 0;
}
