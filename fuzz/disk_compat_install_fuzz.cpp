// The pre-check's choice for one database of the unpacked patch: its version
// file's name and number against the installed version file.
#include <cctype>
#include <string>
#include <unistd.h>

#include "fuzz_support.h"
#include "updater_precheck_disk_db.h"

namespace {

struct Number {
	bool known = true;	// false: the model cannot tell what fscanf makes of it
	bool readable = false;
	long long value = 0;
};

// What "%lld" takes from the text, where that is certain.
Number Scan(const std::string &text)
{
	Number n;
	size_t i = 0;
	while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
		++i;
	if (i == text.size() || text[i] == '\0')
		return n; // nothing to read
	size_t start = i;
	if (text[i] == '+' || text[i] == '-')
		++i;
	size_t digits = 0;
	while (i + digits < text.size() && isdigit(static_cast<unsigned char>(text[i + digits])))
		++digits;
	if (digits == 0) {
		n.known = i == start; // a lone sign is left to the library
		return n;
	}
	if (digits > 15) {
		n.known = false;
		return n;
	}
	n.readable = true;
	n.value = std::stoll(text.substr(start, i - start + digits));
	return n;
}

std::string FileName(std::string s)
{
	std::string out;
	for (char c : s)
		if (c != '/' && c != '\0')
			out += c;
	return out.empty() ? "x" : out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const uint8_t flags = in.U8();
	const std::string name = FileName(in.Text(200));
	const std::string offered = in.Text(40);
	const std::string installed = in.Rest().substr(0, 64);

	const std::string dir = fuzz::PrivatePath("patch/disk-compatibility");
	const std::string match = dir + "/" + name + ".version";
	fuzz::MakeParents(match);
	const std::string installedDir = UPDT_SZD_DISK_COMPATIBILITY;
	fuzz::MakeParents(installedDir + "x");

	// The name is the file name (127 characters at most) up to ".version".
	const std::string cut = (name + ".version").substr(0, 127);
	const size_t ext = cut.find(".version");
	const std::string dbName = ext == std::string::npos ? "" : cut.substr(0, ext);
	const std::string newDb = dir + "/" + dbName + ".db";
	const std::string oldVersion = installedDir + dbName + ".version";
	const std::string oldDb = installedDir + dbName + ".db";

	if (flags & 4) {
		// A link in the archive is never installed.
		fuzz::WriteFile(match + ".target", offered);
		if (symlink((name + ".version.target").c_str(), match.c_str()) != 0)
			abort();
	} else {
		fuzz::WriteFile(match, offered);
	}
	if (flags & 2)
		fuzz::WriteFile(newDb, "new database");
	if (ext != std::string::npos) {
		if (flags & 1)
			fuzz::WriteFile(oldVersion, installed);
		fuzz::WriteFile(oldDb, "installed database");
	}

	DiskDbPlan plan;
	const int r = UPDTPreCheckDiskDbPlan(match.c_str(), &plan);

	int want;
	bool known = true;
	if (ext == std::string::npos) {
		want = -1;
	} else if (flags & 4) {
		want = 0;
	} else {
		Number o = Scan(offered), i = Scan(installed);
		bool newer = !(flags & 1) || (o.readable && i.readable && i.value < o.value);
		known = !(flags & 1) || (o.known && (!o.readable || i.known));
		want = newer && (flags & 2) ? 1 : 0;
	}
	if (known)
		FUZZ_CHECK(r == want);
	FUZZ_CHECK(r >= -1 && r <= 1);
	if (r >= 0) {
		FUZZ_CHECK(plan.newDb == newDb);
		FUZZ_CHECK(plan.oldVersion == oldVersion);
		FUZZ_CHECK(plan.oldDb == oldDb);
	}
	// Choosing moves nothing.
	if (ext != std::string::npos) {
		bool exists = false;
		FUZZ_CHECK(fuzz::ReadFile(oldDb) == "installed database");
		std::string v = fuzz::ReadFile(oldVersion, &exists);
		FUZZ_CHECK(exists == ((flags & 1) != 0) && (!exists || v == installed));
		unlink(oldVersion.c_str());
		unlink(oldDb.c_str());
	}
	FUZZ_CHECK(fuzz::ReadFile(match) == offered);
	unlink(match.c_str());
	unlink((match + ".target").c_str());
	unlink(newDb.c_str());
	return 0;
}
