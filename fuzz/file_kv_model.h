// A small model of the key=value file format, written from its rules, that the
// key=value targets compare the library's readers and writers with.
#ifndef FILE_KV_MODEL_H
#define FILE_KV_MODEL_H

#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "qlibc/szhash.h"
#include "qlibc/szlist.h"

namespace kvmodel {

inline bool Blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// isspace of the C locale: the blanks plus vertical tab and form feed.
inline bool Space(char c)
{
	return Blank(c) || c == '\v' || c == '\f';
}

// Blanks off both ends, then one pair of enclosing double quotes.
inline std::string Trim(const std::string &s)
{
	size_t b = 0, e = s.size();
	while (b < e && Blank(s[b]))
		++b;
	while (e > b && Blank(s[e - 1]))
		--e;
	if (e - b >= 2 && s[b] == '"' && s[e - 1] == '"') {
		++b;
		--e;
	}
	return s.substr(b, e - b);
}

// The text as a C string sees it: up to its first NUL.
inline std::string CStr(const std::string &s)
{
	return s.substr(0, s.find('\0'));
}

// The file's lines, each with its "\n" (the last one may lack it).
inline std::vector<std::string> Lines(const std::string &text)
{
	std::vector<std::string> out;
	size_t p = 0;
	while (p < text.size()) {
		size_t nl = text.find('\n', p);
		size_t end = nl == std::string::npos ? text.size() : nl + 1;
		out.push_back(text.substr(p, end - p));
		p = end;
	}
	return out;
}

inline bool Comment(const std::string &line)
{
	return !line.empty() && (line[0] == ';' || line[0] == '#');
}

// The key of a line (a C string, "\n" included) for the one-value reader:
// false for a comment. *raw is the text after the "=" that ends the key, when
// there is one.
inline bool ReaderKey(const std::string &line, std::string *key, bool *hasRaw, std::string *raw)
{
	if (Comment(line))
		return false;
	size_t from = !line.empty() && line[0] == '=' ? 1 : 0;
	size_t eq = line.find('=', from);
	*key = Trim(line.substr(from, eq == std::string::npos ? std::string::npos : eq - from));
	*hasRaw = eq != std::string::npos;
	if (*hasRaw) {
		std::string v = line.substr(eq + 1);
		*raw = v.substr(0, v.find('\n'));
	}
	return true;
}

// QLIBCFileGetKeyValue: the result (strlen+1 or 0) and the value it found.
inline int GetValue(const std::string &text, const std::string &key, bool lastMatch, std::string *value)
{
	int result = 0;
	for (const std::string &l : Lines(text)) {
		std::string line = CStr(l), k, raw;
		bool hasRaw;
		if (!ReaderKey(line, &k, &hasRaw, &raw) || k != key)
			continue;
		if (!hasRaw || raw.empty()) {
			if (lastMatch)
				continue;
			result = 0;
			break;
		}
		*value = Trim(raw);
		result = static_cast<int>(value->size()) + 1;
		if (!lastMatch)
			break;
	}
	return result;
}

// A key that written as "key=value" is found again by the readers.
inline bool CleanKey(const std::string &key)
{
	return !key.empty() && Trim(key) == key && key.find('=') == std::string::npos && !Comment(key) &&
	       key[0] != '[' && key.find('\0') == std::string::npos;
}

inline bool HasBreak(const std::string &s)
{
	return s.find_first_of("\r\n") != std::string::npos;
}

// QLIBCStrSepPair on a line (C string): trimmed key and value around the first "=".
inline bool SepPair(const std::string &line, std::string *key, std::string *value)
{
	size_t eq = line.find('=');
	if (eq == std::string::npos)
		return false;
	*key = Trim(line.substr(0, eq));
	*value = Trim(line.substr(eq + 1));
	return !key->empty();
}

using Pairs = std::map<std::string, std::string>;

// Every live pair of a table; checks on the way that the count agrees.
inline Pairs ToMap(SzHash *table)
{
	Pairs out;
	int live = 0;
	for (int i = 0; i < table->buckets; ++i) {
		if (const char *key = QLIBCSzHashSlotKey(table, i)) {
			const char *value = QLIBCSzHashSlotValue(table, i);
			out[key] = value ? value : "";
			++live;
		}
	}
	if (live != table->count || static_cast<size_t>(live) != out.size())
		out["<table count or keys disagree>"] = "";
	return out;
}

inline std::vector<std::string> ToVector(SzList *list)
{
	std::vector<std::string> out;
	for (int i = 0; i < list->count; ++i) {
		const char *s = QLIBCSzListGet(list, i);
		out.push_back(s ? s : "<null item>");
	}
	return out;
}

// Section header test on a line of len bytes as read.
inline bool IsHeader(const std::string &line, int len)
{
	if (len <= 0 || line.empty() || line[0] != '[')
		return false;
	int i = len - 1;
	while (i >= 0 && Space(line[i]))
		--i;
	return i > 0 && line[i] == ']';
}

// QLIBCFileMatchSection on a line of len bytes (line holds them, NUL after).
inline bool MatchesSection(const std::string &line, int len, const std::string &section)
{
	size_t n = section.size();
	if (line.empty() || line[0] != '[' || static_cast<size_t>(len) < n + 2)
		return false;
	if (line.compare(1, n, section) != 0 || line[1 + n] != ']')
		return false;
	for (int i = static_cast<int>(n) + 2; i < len; ++i) {
		if (!Space(line[i]))
			return false;
	}
	return true;
}

// Owners of the tables and lists the readers fill.
struct Table {
	SzHash *t = QLIBCSzHashAlloc(0);
	~Table() { QLIBCSzHashFree(t); }
};

struct List {
	SzList *l = QLIBCSzListAlloc(0);
	~List() { QLIBCSzListFree(l); }
};

// Entries in the private directory: a writer that leaves only its file behind
// left no temporary file.
inline int DirEntries()
{
	int n = 0;
	if (DIR *d = opendir(fuzz::PrivateDir().c_str())) {
		while (dirent *e = readdir(d))
			n += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
		closedir(d);
	}
	return n;
}

} // namespace kvmodel

#endif
