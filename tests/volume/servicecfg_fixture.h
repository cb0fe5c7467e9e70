// Service trees at their fixed paths inside the sandbox, for the service-configuration tests.
#ifndef TESTS_VOLUME_SERVICECFG_FIXTURE_H
#define TESTS_VOLUME_SERVICECFG_FIXTURE_H

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"
#include "sandbox.h"

namespace servicecfg_test {

inline const std::string kBaseDir = "/usr/quor/etc/quorservice.d";
inline const std::string kOverrideDir = "/usr/quor/etc/quorservice.override";
inline const std::string kRunDir = "/run/quorservice/service";

// A base document that passes every rule.
inline const std::string kValidBase =
	R"({"auto_start":"yes","init_job_map":{"upstart":["s-job"],"sysv":["s-init"]}})";

inline std::string Base(const std::string &name) { return kBaseDir + "/" + name + ".cfg"; }
inline std::string Override(const std::string &name) { return kOverrideDir + "/" + name + ".cfg"; }
inline std::string RunTime(const std::string &name) { return kRunDir + "/" + name + ".cfg"; }

struct ListFree {
	void operator()(SzList *l) const { QLIBCSzListFree(l); }
};
using List = std::unique_ptr<SzList, ListFree>;

inline void ClearError() { QLIBCErrorSet(QLIBC_ERR_NONE, "", 0); }

inline bool Exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string &path)
{
	struct stat st = {};
	if (stat(path.c_str(), &st) != 0)
		return 0;
	return st.st_mode & 07777;
}

// The items of a list, in order.
inline std::vector<std::string> Items(SzList *list)
{
	std::vector<std::string> items;
	for (int i = 0; list && i < list->count; ++i)
		items.emplace_back(QLIBCSzListGet(list, i));
	return items;
}

// Every file name under dir (recursively), sorted; for "nothing else appeared" checks.
inline std::vector<std::string> Tree(const std::string &dir)
{
	std::vector<std::string> names;
	std::error_code ec;
	for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
	     !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
		names.push_back(it->path().string());
	std::sort(names.begin(), names.end());
	return names;
}

} // namespace servicecfg_test

// The base and override trees live under /usr, which the host gives read-only.
inline void ServiceCfgSandbox(harness::Sandbox &box)
{
	box.AddTmpfs("/usr/quor/etc", 16ULL << 20);
}

#endif
