// Key=value writers: one key, a set and remove table, a whole table (in place
// and to a stream) over a file of any bytes, each compared line for line with
// what the format's rules give; and the line format check.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file_kv_model.h"
#include "fuzz_support.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"

namespace {

using kvmodel::DirEntries;
using kvmodel::Table;

using kvmodel::Pairs;

// Line formats the callers use, then ones the table writers must refuse.
const char *const kFormats[] = {nullptr, "%s=%s\n", "%s=\"%s\"\n", "%s = %s\n", "%s=%s", "%s %s\n", "=%s%s\n", "%s\n"};

std::string Format(const char *format, const std::string &key, const std::string &value)
{
	if (!format)
		format = QLIBC_KV_FORMAT_DEFAULT;
	int n = snprintf(nullptr, 0, format, key.c_str(), value.c_str());
	std::string out(static_cast<size_t>(n) + 1, '\0');
	snprintf(out.data(), out.size(), format, key.c_str(), value.c_str());
	out.resize(static_cast<size_t>(n));
	return out;
}

bool Quoted(const char *format)
{
	return format && strcmp(format, QLIBC_KV_FORMAT_QUOTED) == 0;
}

// Modes an existing file may have; the rewriters keep it.
const mode_t kModes[] = {0644, 0600, 04640, 0666};
mode_t gMode;

// The rest of the input is the file (none: no file at path).
std::string PutFile(fuzz::Bytes &in, const std::string &path, bool exists)
{
	std::string text = in.Rest();
	if (exists) {
		fuzz::WriteFile(path, text);
		FUZZ_CHECK(chmod(path.c_str(), gMode) == 0);
	} else {
		text.clear();
	}
	return text;
}

struct stat Stat(const std::string &path)
{
	struct stat st = {};
	FUZZ_CHECK(stat(path.c_str(), &st) == 0);
	return st;
}

// Up to max pairs into the table, then up to drop of them removed again (the
// writers must skip removed slots).
void FillTable(fuzz::Bytes &in, Table &table, int max, int drop, bool values = true)
{
	int n = in.U8() % (max + 1);
	for (int i = 0; i < n; ++i) {
		std::string k = kvmodel::CStr(in.Text(12));
		std::string v = values ? kvmodel::CStr(in.Text(12)) : "";
		FUZZ_CHECK(QLIBCSzHashSetValue(&table.t, k.c_str(), v.c_str()) >= 0);
	}
	int d = drop ? in.U8() % (drop + 1) : 0;
	for (int i = 0; i < d; ++i)
		QLIBCSzHashRemoveKey(table.t, kvmodel::CStr(in.Text(12)).c_str());
}

bool TableHasBreak(SzHash *t)
{
	for (const auto &[k, v] : kvmodel::ToMap(t))
		if (kvmodel::HasBreak(k) || kvmodel::HasBreak(v))
			return true;
	return false;
}

// The table's live pairs in slot order, each as format gives it.
std::string SlotLines(SzHash *t, const char *format, bool skipEmptyKeys)
{
	std::string out;
	for (int i = 0; i < t->buckets; ++i) {
		const char *k = QLIBCSzHashSlotKey(t, i);
		if (k && !(skipEmptyKeys && !*k))
			out += Format(format, k, QLIBCSzHashSlotValue(t, i));
	}
	return out;
}

// Written with format, the table reads back the same: keys the readers find
// and values that survive trimming (a quoted value always does).
bool RoundTrips(SzHash *t, const char *format)
{
	for (const auto &[k, v] : kvmodel::ToMap(t)) {
		if (!kvmodel::CleanKey(k) || (!Quoted(format) && kvmodel::Trim(v) != v))
			return false;
	}
	return true;
}

void SetKeyValue(fuzz::Bytes &in, const char *format, const std::string &path, bool exists)
{
	std::string key = kvmodel::CStr(in.Text(16));
	std::string value = kvmodel::CStr(in.Text(16));
	const std::string text = PutFile(in, path, exists);
	int ret = QLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), format);
	bool fileNow;
	std::string after = fuzz::ReadFile(path, &fileNow);
	if (kvmodel::HasBreak(key) || kvmodel::HasBreak(value)) {
		FUZZ_CHECK(ret == -1 && fileNow == exists && after == text);
		return;
	}
	FUZZ_CHECK(ret == 1 && fileNow);
	if (exists)
		FUZZ_CHECK((Stat(path).st_mode & 07777) == gMode);
	// The first line of the key takes the new value with the key as the line
	// spells it, later ones go, every other line stays byte for byte.
	std::string expected;
	bool replaced = false;
	for (const std::string &line : kvmodel::Lines(text)) {
		std::string k, raw;
		bool hasRaw;
		if (!kvmodel::ReaderKey(kvmodel::CStr(line), &k, &hasRaw, &raw) || k != key) {
			expected += line;
			continue;
		}
		if (replaced)
			continue;
		size_t from = line[0] == '=' ? 1 : 0;
		size_t eq = line.find('=', from);
		std::string spelled = line.substr(0, eq);
		if (eq == std::string::npos) {
			while (!spelled.empty() && (spelled.back() == '\n' || spelled.back() == '\r'))
				spelled.pop_back();
		}
		expected += Format(format, kvmodel::CStr(spelled), value);
		replaced = true;
	}
	if (!replaced) {
		if (!text.empty() && text.back() != '\n')
			expected += '\n';
		expected += Format(format, key, value);
	}
	FUZZ_CHECK(after == expected);
}

void SetKeys(fuzz::Bytes &in, const char *format, const std::string &path, bool exists)
{
	Table set, remove;
	FillTable(in, set, 5, 1);
	FillTable(in, remove, 3, 0, false);
	const std::string text = PutFile(in, path, exists);
	Pairs setLeft = kvmodel::ToMap(set.t), removeLeft = kvmodel::ToMap(remove.t);
	const bool refused = TableHasBreak(set.t);
	int ret = QLIBCFileSetKeys(path.c_str(), set.t, remove.t, format);
	bool fileNow;
	std::string after = fuzz::ReadFile(path, &fileNow);
	if (refused) {
		FUZZ_CHECK(ret == -1 && QLIBCErrorGet() == QLIBC_ERR_BAD_PARAMETERS);
		FUZZ_CHECK(fileNow == exists && after == text);
		FUZZ_CHECK(kvmodel::ToMap(set.t) == setLeft && kvmodel::ToMap(remove.t) == removeLeft);
		return;
	}
	// Each line is trimmed whole: a comment sign after blanks counts, and the key
	// starts after any leading "=". A found key leaves its table.
	std::string expected;
	int count = 0;
	for (const std::string &line : kvmodel::Lines(text)) {
		std::string t = kvmodel::Trim(kvmodel::CStr(line));
		size_t from = t.find_first_not_of('=');
		std::string key = from == std::string::npos ? "" : t.substr(from);
		key = kvmodel::Trim(key.substr(0, key.find('=')));
		if (kvmodel::Comment(t) || key.empty()) {
			expected += line;
		} else if (removeLeft.erase(key)) {
			++count;
		} else if (setLeft.count(key)) {
			expected += Format(format, key, setLeft[key]);
			setLeft.erase(key);
			++count;
		} else {
			expected += line;
		}
	}
	FUZZ_CHECK(kvmodel::ToMap(set.t) == setLeft && kvmodel::ToMap(remove.t) == removeLeft);
	std::string appended = SlotLines(set.t, format, true);
	for (const auto &[k, v] : setLeft)
		count += !k.empty();
	if (!appended.empty() && !text.empty() && text.back() != '\n')
		expected += '\n';
	expected += appended;
	FUZZ_CHECK(ret == count && fileNow && after == expected);
	// A new file gets 0644 whatever the umask.
	FUZZ_CHECK((Stat(path).st_mode & 07777) == (exists ? gMode : 0644));
}

void SetPair(fuzz::Bytes &in, const char *format, const std::string &path, bool exists)
{
	Table pairs;
	FillTable(in, pairs, 5, 2);
	const std::string text = PutFile(in, path, exists);
	const ino_t inode = exists ? Stat(path).st_ino : 0;
	const bool refused = TableHasBreak(pairs.t) || !QLIBCFileCheckFormat(format);
	int ret = QLIBCFileSetPair(path.c_str(), pairs.t, format);
	bool fileNow;
	std::string after = fuzz::ReadFile(path, &fileNow);
	if (refused) {
		FUZZ_CHECK(ret == -1 && QLIBCErrorGet() == QLIBC_ERR_BAD_PARAMETERS);
		FUZZ_CHECK(fileNow == exists && after == text);
		return;
	}
	FUZZ_CHECK(ret == 0 && fileNow && after == SlotLines(pairs.t, format, false));
	// Rewritten in place: the same file with its mode.
	if (exists)
		FUZZ_CHECK(Stat(path).st_ino == inode && (Stat(path).st_mode & 07777) == gMode);
	if (RoundTrips(pairs.t, format)) {
		Table back;
		FUZZ_CHECK(QLIBCFileGetPair(path.c_str(), &back.t) == pairs.t->count);
		FUZZ_CHECK(kvmodel::ToMap(back.t) == kvmodel::ToMap(pairs.t));
	}
}

void Hash2File(fuzz::Bytes &in, const char *format, const std::string &path)
{
	uint8_t how = in.U8();
	std::string section = kvmodel::CStr(in.Text(12));
	Table pairs;
	if (how & 2)
		FillTable(in, pairs, 5, 2);
	const char *sec = (how & 1) ? section.c_str() : nullptr;
	SzHash *table = (how & 2) ? pairs.t : nullptr;
	const bool refused = !QLIBCFileCheckFormat(format) || (sec && kvmodel::HasBreak(section)) ||
			     (table && TableHasBreak(table));
	char *mem = nullptr;
	size_t memSize = 0;
	FILE *stream = open_memstream(&mem, &memSize);
	FUZZ_CHECK(stream);
	int ret = QLIBCSzHash2File(stream, sec, table, format);
	FUZZ_CHECK(fclose(stream) == 0);
	std::string out(mem, memSize);
	free(mem);
	if (refused) {
		FUZZ_CHECK(ret == -1 && QLIBCErrorGet() == QLIBC_ERR_BAD_PARAMETERS && out.empty());
		return;
	}
	std::string expected = sec ? "[" + section + "]\n" : "";
	if (table)
		expected += SlotLines(table, format, false);
	FUZZ_CHECK(ret == 0 && out == expected);
	if (!sec || !table || !RoundTrips(table, format))
		return;
	// Read back as a section of its own.
	fuzz::WriteFile(path, out);
	Table back;
	FUZZ_CHECK(QLIBCFileGetSection(path.c_str(), sec, &back.t) == table->count);
	FUZZ_CHECK(kvmodel::ToMap(back.t) == kvmodel::ToMap(table));
	SzList *names = QLIBCSzListAlloc(0);
	FUZZ_CHECK(names);
	int n = QLIBCFileEnumSection(path.c_str(), &names);
	if (out.find('\n') + 1 < 1024)
		FUZZ_CHECK(n == 1 && kvmodel::ToVector(names) == std::vector<std::string>{section});
	else
		FUZZ_CHECK(n == -1);
	QLIBCSzListFree(names);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const uint8_t op = in.U8();

	// The format check: "%s", then "=", then "%s", then a line break.
	const std::string probe = kvmodel::CStr(in.Text(12));
	size_t a = probe.find("%s"), b = a == std::string::npos ? a : probe.find('=', a);
	size_t c = b == std::string::npos ? b : probe.find("%s", b);
	bool valid = c != std::string::npos && probe.find('\n', c) != std::string::npos;
	QLIBCErrorSet(0, nullptr, 0);
	FUZZ_CHECK(QLIBCFileCheckFormat(probe.c_str()) == (valid ? 1 : 0));
	FUZZ_CHECK(QLIBCErrorGet() == (valid ? 0 : QLIBC_ERR_BAD_FORMAT));

	const std::string path = fuzz::PrivatePath("settings.conf");
	unlink(path.c_str());
	const bool exists = !(op & 0x20);
	gMode = kModes[op >> 6];
	switch (op & 3) {
	case 0: // The rewriters take the caller's format unvetted: only good ones.
		SetKeyValue(in, kFormats[(op >> 2) & 3], path, exists);
		break;
	case 1:
		SetKeys(in, kFormats[(op >> 2) & 3], path, exists);
		break;
	case 2:
		SetPair(in, kFormats[(op >> 2) & 7], path, exists);
		break;
	case 3:
		Hash2File(in, kFormats[(op >> 2) & 7], path);
		break;
	}
	FUZZ_CHECK(DirEntries() <= 1);
	return 0;
}
