/*
 * Exercises the write side. Setting one typed entry rewrites only that entry's layer file,
 * override or run-time, as a pretty-printed document with fixed file and directory modes, and the
 * base stays untouched. A failed write keeps the old file and leaves no temporary behind. Argument
 * checks and directory creation are covered as well. For refused service names, no file anywhere
 * under /usr/quor or /run may change.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"
#include "quorsdk/servicecfg.h"
#include "sandbox.h"
#include "servicecfg_fixture.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ServiceCfgSandbox(box);
}

namespace {

using namespace servicecfg_test;
namespace fs = std::filesystem;

// The push takes SzList** because it can move the list, so the owning handle is formed only after
// every push.
List MakeList(const std::vector<std::string> &items)
{
	SzList *list = QLIBCSzListAlloc(512);
	for (const auto &i : items)
		QLIBCSzListPush(&list, i.c_str());
	return List(list);
}

// Each case sets one type on service s under umask 077. It checks the exact pretty text, file mode
// 0644, directory mode 0755, that the directory holds only the target file, and that the base is
// unchanged. A case with empty expected text means the call must fail and delete the file.
TEST(ServiceCfgSet, WritesThePrettyDocument)
{
	struct {
		const char *name;
		int type;
		std::optional<std::vector<std::string>> list; // nullopt: NULL
		std::optional<std::string> before;           // file of the type's row before
		std::string path;
		std::string after;
	} cases[] = {
		{"custom of two", 0x80, std::vector<std::string>{"x", "y"}, std::nullopt, RunTime("s"),
		 "{\n  \"custom\":[\n    \"x\",\n    \"y\"\n  ]\n}"},
		{"empty list", 0x80, std::vector<std::string>{}, std::nullopt, RunTime("s"), "{\n}"},
		{"NULL list removes the key", 0x80, std::nullopt, R"({"custom":["old"]})", RunTime("s"), "{\n}"},
		{"other keys stay", 0x80, std::vector<std::string>{"z"}, R"({"keep":"1","custom":["old"]})", RunTime("s"),
		 "{\n  \"keep\":\"1\",\n  \"custom\":[\n    \"z\"\n  ]\n}"},
		{"parent made", 0x2, std::vector<std::string>{"sh"}, std::nullopt, Override("s"),
		 "{\n  \"required_resource\":{\n    \"share\":[\n      \"sh\"\n    ]\n  }\n}"},
		{"parent not an object replaced", 0x8, std::vector<std::string>{"v"}, R"({"init_job_map":"x"})",
		 Override("s"), "{\n  \"init_job_map\":{\n    \"sysv\":[\n      \"v\"\n    ]\n  }\n}"},
		{"sibling in the parent stays", 0x1, std::vector<std::string>{}, R"({"required_resource":{"volume":["a"],"share":["b"]}})",
		 Override("s"), "{\n  \"required_resource\":{\n    \"share\":[\n      \"b\"\n    ]\n  }\n}"},
		{"array file replaced", 0x80, std::vector<std::string>{"x"}, "[1]", RunTime("s"), ""},
		{"unparsable file replaced", 0x80, std::vector<std::string>{"x"}, "{oops", RunTime("s"),
		 "{\n  \"custom\":[\n    \"x\"\n  ]\n}"},
	};
	harness::WriteText(Base("s"), kValidBase);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Both writable layers are wiped, so the library creates the directories afresh and their
		// modes can be checked.
		fs::remove_all("/run/quorservice");
		fs::remove_all(kOverrideDir);
		if (c.before)
			harness::WriteText(c.path, *c.before, 0600);
		umask(077); // the modes written are exact
		List list = c.list ? MakeList(*c.list) : nullptr;
		// An empty list acts like NULL: the key is removed rather than written as an empty array.
		// The "sibling in the parent stays" case shows this for volume.
		int ret = QUORServiceCfgConfigInfoSet("s", c.type, list.get());
		umask(022);
		if (c.after.empty()) {
			// The read deletes an array file and the set fails.
			EXPECT_EQ(ret, -1);
			EXPECT_FALSE(Exists(c.path));
			continue;
		}
		EXPECT_EQ(ret, 0);
		EXPECT_EQ(harness::ReadText(c.path), c.after);
		EXPECT_EQ(ModeOf(c.path), 0644u);
		std::string dir = fs::path(c.path).parent_path();
		EXPECT_EQ(ModeOf(dir), 0755u);
		if (c.path == RunTime("s")) {
			EXPECT_EQ(ModeOf("/run/quorservice"), 0755u);
		}
		// The directory must hold exactly the target, so any temporary used during the write is
		// gone.
		EXPECT_EQ(Tree(dir), std::vector<std::string>{c.path}); // no temporary file left
		EXPECT_EQ(harness::ReadText(Base("s")), kValidBase);
	}
}

// Set writes custom to the run-time layer, which the merged get prefers over the base. Clearing it
// with NULL makes the base's value visible again.
TEST(ServiceCfgSet, GetReadsWhatSetWrote)
{
	harness::WriteText(Base("s"), R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"custom":["base"]})");
	List list = MakeList({"zms-upgrade", "other"});
	ASSERT_EQ(QUORServiceCfgConfigInfoSet("s", 0x80, list.get()), 0);
	List got = MakeList({});
	SzList *g = got.release();
	EXPECT_EQ(QUORServiceCfgConfigInfoGet("s", 0x80, &g), 0);
	got.reset(g);
	EXPECT_EQ(Items(got.get()), (std::vector<std::string>{"zms-upgrade", "other"}));
	// Removing the run-time key lets the base's show again.
	ASSERT_EQ(QUORServiceCfgConfigInfoSet("s", 0x80, nullptr), 0);
	got = MakeList({});
	g = got.release();
	EXPECT_EQ(QUORServiceCfgConfigInfoGet("s", 0x80, &g), 0);
	got.reset(g);
	EXPECT_EQ(Items(got.get()), std::vector<std::string>{"base"});
}

TEST(ServiceCfgSet, BadArguments)
{
	harness::LogCapture log("/dev/log");
	List list = MakeList({"x"});
	struct {
		const char *service;
		int type;
	} cases[] = {{nullptr, 0x80}, {"s", 0x200}, {"s", 0}, {"s", 0x81}};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.type));
		ClearError();
		EXPECT_EQ(QUORServiceCfgConfigInfoSet(c.service, c.type, list.get()), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	}
	// None of the refused calls may create the run-time tree.
	EXPECT_FALSE(Exists("/run/quorservice"));

	json_object *obj = json_object_new_object();
	ClearError();
	EXPECT_EQ(QUORServiceCfgObjectWriteFile(nullptr, obj), -1);
	EXPECT_TRUE(log.Has("Invaild Argument (((void *)0) != szPath)=[0]"));
	EXPECT_EQ(QUORServiceCfgObjectWriteFile("/tmp/x.cfg", nullptr), -1);
	EXPECT_TRUE(log.Has("Invaild Argument (NULL != pObj)=[0]"));
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	ClearError();
	EXPECT_EQ(QUORServiceCfgRootObjectSet(nullptr, obj, 2), -1);
	EXPECT_EQ(QUORServiceCfgRootObjectSet("s", nullptr, 2), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	ClearError();
	// Type 3 is refused even with a valid name and object.
	EXPECT_EQ(QUORServiceCfgRootObjectSet("s", obj, 3), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_FALSE(Exists("/tmp/x.cfg"));
	json_object_put(obj);
}

TEST(ServiceCfgSet, WriteFileMakesItsDirectory)
{
	// A file where a directory should be is replaced.
	harness::WriteText("/tmp/w", "file");
	json_object *obj = json_tokener_parse(R"({"k":"v"})");
	// The plain file /tmp/w is replaced by the missing directories, and the output uses the same
	// two-space pretty format as a typed set.
	EXPECT_EQ(QUORServiceCfgObjectWriteFile("/tmp/w/d/x.cfg", obj), 0);
	EXPECT_EQ(harness::ReadText("/tmp/w/d/x.cfg"), "{\n  \"k\":\"v\"\n}");
	EXPECT_EQ(ModeOf("/tmp/w"), 0755u);
	json_object_put(obj);
}

TEST(ServiceCfgNames, RefusedNamesTouchNothing)
{
	// Files each name would reach if it were formatted as it stands: a valid
	// base (so a read would go on) and an array as run-time file (deleted on read).
	const std::vector<std::pair<std::string, std::string>> decoys = {
		{kBaseDir + "/.cfg", kValidBase},
		{kBaseDir + "/..cfg", kValidBase},
		{kBaseDir + "/...cfg", kValidBase},
		{kBaseDir + "/a/b.cfg", kValidBase},
		{"/usr/quor/etc/x.cfg", kValidBase},
		{kRunDir + "/.cfg", "[1]"},
		{kRunDir + "/..cfg", "[1]"},
		{kRunDir + "/...cfg", "[1]"},
		{kRunDir + "/a/b.cfg", "[1]"},
		{"/run/quorservice/x.cfg", "[1]"},
	};
	for (const auto &[path, text] : decoys)
		harness::WriteText(path, text);
	// The snapshots are compared after every refused call, so nothing may be created, moved or
	// deleted in either tree.
	const std::vector<std::string> before = Tree("/usr/quor"), runBefore = Tree("/run");
	harness::LogCapture log("/dev/log");
	for (const char *name : {"", ".", "..", "a/b", "../x"}) {
		SCOPED_TRACE(std::string("[") + name + "]");
		ClearError();
		EXPECT_EQ(QUORServiceCfgRootObjectGet(name), nullptr);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		// The merged read logs the refused name in brackets, and this holds for the empty name
		// too.
		EXPECT_TRUE(log.Has(std::string("Fail to get config for service [") + name + "]"));
		for (int type : {0, 1, 2})
			EXPECT_EQ(QUORServiceCfgRootObjectGetByType(name, type), nullptr);
		List list = MakeList({"x"});
		for (int type : {0x80, 0x1}) {
			ClearError();
			EXPECT_EQ(QUORServiceCfgConfigInfoSet(name, type, list.get()), -1);
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		}
		EXPECT_EQ(QUORServiceCfgConfigInfoSet(name, 0x80, nullptr), -1);
		json_object *obj = json_object_new_object();
		EXPECT_EQ(QUORServiceCfgRootObjectSet(name, obj, 2), -1);
		json_object_put(obj);
		// A refused get must leave the list alone, so the pre-loaded "x" stays its only item.
		SzList *got = list.release();
		EXPECT_EQ(QUORServiceCfgConfigInfoGet(name, 0x80, &got), -1);
		list.reset(got);
		EXPECT_EQ(Items(list.get()), std::vector<std::string>{"x"});
		char buf[16];
		EXPECT_EQ(QUORServiceCfgStringValueGet(name, "auto_start", buf, sizeof(buf)), -1);
		ServiceRunKey key;
		EXPECT_EQ(QUORServiceCfgServiceRunkeyGet(name, &key), -1);
		EXPECT_EQ(QUORServiceIsEnabled(name), 0);
		EXPECT_EQ(QUORServiceIsPackage(name), 0);
	}
	EXPECT_EQ(Tree("/usr/quor"), before);
	EXPECT_EQ(Tree("/run"), runBefore);
	for (const auto &[path, text] : decoys)
		EXPECT_EQ(harness::ReadText(path), text) << path;
}

// A set can fail in two ways after the old file exists. On a 4k tmpfs already filled by the old
// file the write fails; with a directory at the target path the rename fails. Either way the old
// content must survive and no temporary may remain.
TEST(ServiceCfgSet, FailedWriteKeepsTheOldFile)
{
	const std::string old = "{\n  \"custom\":[\n    \"old\"\n  ]\n}";
	struct {
		const char *name;
		int code;
	} cases[] = {
		{"volume full", QLIBC_ERR_WRITE},
		{"target a directory", QLIBC_ERR_RENAME},
	};
	harness::WriteText(Base("s"), kValidBase);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Any tmpfs from the previous case is detached before the wipe. When nothing is mounted
		// the call fails and is ignored.
		umount2(kRunDir.c_str(), MNT_DETACH);
		fs::remove_all("/run/quorservice");
		fs::create_directories(kRunDir);
		std::string kept = RunTime("s");
		if (c.code == QLIBC_ERR_WRITE) {
			// One page: the old file fills it.
			ASSERT_EQ(mount("svc", kRunDir.c_str(), "tmpfs", 0, "size=4k,mode=0755"), 0) << strerror(errno);
			harness::WriteText(kept, old);
		} else {
			// The target path becomes a directory holding a file, so renaming onto it fails, and
			// "inside" carries the old content to compare.
			kept = RunTime("s") + "/inside";
			harness::WriteText(kept, old);
		}
		const std::vector<std::string> before = Tree(kRunDir);
		// A 200-character item makes the new document longer than the old one.
		List list = MakeList({"new", std::string(200, 'n')});
		ClearError();
		EXPECT_EQ(QUORServiceCfgConfigInfoSet("s", 0x80, list.get()), -1);
		EXPECT_EQ(QLIBCErrorGet(), c.code);
		EXPECT_EQ(harness::ReadText(kept), old);
		EXPECT_EQ(Tree(kRunDir), before); // no temporary file left
	}
	// The small tmpfs is detached, so later tests see the plain sandbox directory.
	umount2(kRunDir.c_str(), MNT_DETACH);
}

} // namespace
