// Cluster tools' answers: the resource-location and member-list parsers on any
// output, the node status file and the constraint ids built from host names.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fuzz_support.h"
#include "ha_crm_internal.h"
#include "qlibc/str.h"
#include "quorha/ha_crm.h"
#include "quorha/ha_status.h"

namespace {

// The output split as getdelim reads it: line feeds kept, the last line maybe without.
std::vector<std::string> Lines(const std::string &out)
{
	std::vector<std::string> lines;
	size_t at = 0;
	while (at < out.size()) {
		size_t nl = out.find('\n', at);
		size_t end = nl == std::string::npos ? out.size() : nl + 1;
		lines.push_back(out.substr(at, end - at));
		at = end;
	}
	return lines;
}

// A line as the parsers see it: up to its first zero byte, trimmed in place,
// in a heap block of exactly its size so that a read past it is caught.
std::unique_ptr<char[]> TrimmedLine(const std::string &raw, size_t *size)
{
	std::string c(raw.c_str());
	std::unique_ptr<char[]> tmp(new char[c.size() + 1]);
	memcpy(tmp.get(), c.c_str(), c.size() + 1);
	QLIBCStrTrimSpace(tmp.get(), nullptr);
	*size = strlen(tmp.get()) + 1;
	std::unique_ptr<char[]> line(new char[*size]);
	memcpy(line.get(), tmp.get(), *size);
	return line;
}

// A plain host name: 1 to 63 letters, digits and "-", not starting with "-".
bool HostNameOk(const std::string &s)
{
	if (s.empty() || s.size() > 63 || s[0] == '-')
		return false;
	for (char c : s)
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
			return false;
	return true;
}

// Runs read over the output as a stream: false when it reports a failure.
template <typename Read> bool ReadStream(const std::string &out, HACrmNodeSet *set, Read read)
{
	static char none;
	FILE *fp = out.empty() ? fmemopen(&none, 1, "r") : fmemopen(const_cast<char *>(out.data()), out.size(), "r");
	FUZZ_CHECK(fp);
	if (out.empty())
		fgetc(fp); // a stream that is at its end at once
	bool ok = read(fp, set);
	fclose(fp);
	return ok;
}

void Locate(const std::string &out)
{
	HACrmNodeSet model;
	for (const auto &raw : Lines(out)) {
		size_t size = 0;
		std::unique_ptr<char[]> line = TrimmedLine(raw, &size);
		const char *end = line.get() + size - 1;
		size_t len = 99;
		const char *name = HACrmLocateNodeName(line.get(), &len);
		const char *colon = strchr(line.get(), ':');
		if (!name) {
			FUZZ_CHECK(len == 0);
			FUZZ_CHECK(!colon || end - colon <= 2);
			continue;
		}
		// Two characters after the first colon, up to a blank or the line's end.
		FUZZ_CHECK(colon && name == colon + 2 && name <= end && name + len <= end);
		FUZZ_CHECK(memchr(name, ' ', len) == nullptr && memchr(name, '\t', len) == nullptr);
		FUZZ_CHECK(name[len] == '\0' || name[len] == ' ' || name[len] == '\t');
		if (len > 0)
			model.emplace(name, len);
	}
	HACrmNodeSet names;
	FUZZ_CHECK(ReadStream(out, &names, HACrmLocateRead));
	FUZZ_CHECK(names == model);
}

void Members(const std::string &out)
{
	HACrmNodeSet model;
	for (const auto &raw : Lines(out)) {
		size_t size = 0;
		std::unique_ptr<char[]> line = TrimmedLine(raw, &size);
		std::string t(line.get());
		if (t.empty())
			continue;
		std::vector<std::string> fields;
		size_t at = 0;
		for (;;) {
			size_t sp = t.find(' ', at);
			fields.push_back(t.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
			if (sp == std::string::npos)
				break;
			at = sp + 1;
		}
		if (fields.size() != 3 || fields[1].empty() || fields[2].empty() || fields[2] == "lost")
			continue;
		model.insert(fields[1]);
	}
	HACrmNodeSet nodes = {"stale"};
	nodes.clear();
	FUZZ_CHECK(ReadStream(out, &nodes, HACrmMemberListRead));
	FUZZ_CHECK(nodes == model);
}

// The node status file: name before the first colon, the last line of a name
// counts, a bit for each state word found.
void NodeStatus(const std::string &query, const std::string &text)
{
	mkdir("/tmp/ha", 0755);
	chmod("/tmp/ha", 0755);
	fuzz::WriteFile(HA_NODE_STATUS_PATH, text);
	static const std::pair<HANodeCrmBits, const char *> kWords[] = {
		{HA_NODE_CRM_UNCLEAN, "UNCLEAN"}, {HA_NODE_CRM_ONLINE, "ONLINE"},   {HA_NODE_CRM_OFFLINE, "OFFLINE"},
		{HA_NODE_CRM_STANDBY, "STANDBY"}, {HA_NODE_CRM_ONFAIL, "ONFAIL"}, {HA_NODE_CRM_PENDING, "PENDING"},
	};
	std::map<std::string, HANodeCrmBits> model;
	std::string some;
	for (std::string line : Lines(text)) {
		if (!line.empty() && line.back() == '\n')
			line.pop_back();
		size_t colon = line.find(':');
		if (colon == std::string::npos)
			continue;
		HANodeCrmBits bits = 0;
		for (const auto &[bit, word] : kWords)
			if (line.find(word, colon + 1) != std::string::npos)
				bits |= bit;
		model[line.substr(0, colon)] = bits;
		some = line.substr(0, colon);
	}
	// The name asked for, or one the file names.
	std::string name = query.empty() ? some : query;
	name = name.c_str();
	auto it = model.find(name);
	FUZZ_CHECK(HANodeCrmStatusGet(name.c_str()) == (it == model.end() ? 0 : it->second));
}

void ConstraintId(int type, const std::string &host)
{
	static const char *const kIds[] = {"RULE_SYNC_DONE",   "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC",
					   "RULE_SERV_FAIL",   "RULE_MEMSIZE",	      "RULE_PING_SERVER",
					   nullptr,	       "RULE_VER_MISMATCH",   "RULE_TEMP"};
	std::unique_ptr<char[]> out(new char[HA_CRM_ID_MAX]);
	memset(out.get(), 'x', HA_CRM_ID_MAX);
	int r = HACrmConstraintIdGet(out.get(), type, host.c_str());
	std::string want;
	if (type == HA_CONSTRAINT_STANDBY) {
		if (HostNameOk(host))
			want = "RULE_SB_" + host;
	} else if (type >= 0 && type < HA_CONSTRAINT_COUNT) {
		want = kIds[type];
	}
	FUZZ_CHECK(r == (want.empty() ? 0 : 1));
	if (r == 1) {
		FUZZ_CHECK(memchr(out.get(), '\0', HA_CRM_ID_MAX));
		FUZZ_CHECK(out.get() == want);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const uint8_t op = in.U8();
	switch (op % 4) {
	case 0:
		Locate(in.Rest());
		break;
	case 1:
		Members(in.Rest());
		break;
	case 2: {
		std::string query = in.Text(16);
		NodeStatus(query, in.Rest());
		break;
	}
	default: {
		int type = static_cast<int>(static_cast<int8_t>(in.U8()));
		ConstraintId(type, in.Rest().c_str()); // the host name as a C string
		break;
	}
	}
	return 0;
}
