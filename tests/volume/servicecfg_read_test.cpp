/*
 * Exercises the read side of the service-configuration library inside a sandbox whose
 * /usr/quor/etc is writable tmpfs. It covers path formatting, document validation, the layered
 * read of base, override and run-time files, enumeration of the base directory, run-key, string
 * and package lookups, and array-to-list extraction. Most tests are case tables run in a loop.
 * Before each call a case clears the captured syslog and the library error code, so the assertions
 * see only what that one call produced. Where cases share a service name, each case first removes
 * the files the previous case wrote.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"
#include "quorsdk/servicecfg.h"
#include "sandbox.h"
#include "servicecfg_fixture.h"

// Hook the harness calls to prepare the sandbox before tests run. The only setup here is the
// shared tmpfs, and the second argument is ignored.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ServiceCfgSandbox(box);
}

namespace {

using namespace servicecfg_test;
namespace fs = std::filesystem;

// Deleter that drops one json-c reference, so parsed documents and objects returned by the library
// are released when their Json handle leaves scope.
struct JsonPut {
	void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

// Messages of the log without their source prefix, in order.
std::vector<std::string> Messages(harness::LogCapture &log)
{
	std::vector<std::string> out;
	// The source prefix is stripped so expected messages can be written as bare text and compared
	// as a whole ordered list.
	for (const auto &e : log.Entries())
		out.push_back(harness::StripSourcePrefix(e.message));
	return out;
}

// Types 0, 1 and 2 select the base, override and run-time directory, and any other type fails.
// Names that are empty, "." or "..", or that contain a slash, are refused with BAD_PARAMETERS and
// no log line. Names that merely start with dots, such as ".hidden" or "...", are accepted.
TEST(ServiceCfgPath, FormatsEachType)
{
	harness::LogCapture log("/dev/log");
	struct {
		int type;
		const char *name;
		int len;
		int ret;
		const char *path;    // expected when ret is 0
		// Exact log line expected. A nullptr here means the call must leave the log completely
		// empty.
		const char *message; // logged, or nullptr
	} cases[] = {
		{0, "smb", 4095, 0, "/usr/quor/etc/quorservice.d/smb.cfg", nullptr},
		{1, "smb", 4095, 0, "/usr/quor/etc/quorservice.override/smb.cfg", nullptr},
		{2, "smb", 4095, 0, "/run/quorservice/service/smb.cfg", nullptr},
		{0, "smb", 10, 0, "/usr/quor", nullptr}, // cut silently
		{0, ".hidden", 4095, 0, "/usr/quor/etc/quorservice.d/.hidden.cfg", nullptr},
		{0, "...", 4095, 0, "/usr/quor/etc/quorservice.d/....cfg", nullptr},
		{3, "smb", 4095, -1, nullptr, nullptr},
		{-1, "smb", 4095, -1, nullptr, nullptr},
		{0, "smb", 0, -1, nullptr, "Invaild Argument (0 < cbPath)=[0]"},
		{0, "smb", -5, -1, nullptr, "Invaild Argument (0 < cbPath)=[0]"},
		{0, nullptr, 4095, -1, nullptr, "Invaild Argument (((void *)0) != szServ)=[0]"},
		// Names that would leave the service directories.
		{0, "", 4095, -1, nullptr, nullptr},
		{0, ".", 4095, -1, nullptr, nullptr},
		{2, "..", 4095, -1, nullptr, nullptr},
		{1, "a/b", 4095, -1, nullptr, nullptr},
		{2, "../x", 4095, -1, nullptr, nullptr},
		{0, "/etc/passwd", 4095, -1, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.type) + " " + (c.name ? c.name : "NULL") + " " + std::to_string(c.len));
		log.Clear();
		ClearError();
		// Pre-filled so a failing call can be shown to leave the buffer alone. For the length-10
		// case the formatter keeps 9 characters plus the terminator, which gives "/usr/quor".
		char buf[4095] = "untouched";
		EXPECT_EQ(QUORServiceCfgConfigPathGet(c.type, c.name, buf, c.len), c.ret);
		if (c.ret == 0) {
			EXPECT_STREQ(buf, c.path);
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NONE);
		} else {
			EXPECT_STREQ(buf, "untouched");
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		}
		if (c.message) {
			EXPECT_TRUE(log.Has(c.message)) << c.message;
		} else {
			// With no expected message the log must hold nothing, so refused names and bad types
			// fail silently apart from the error code.
			EXPECT_TRUE(log.Entries().empty());
		}
	}
	ClearError();
	// A NULL output buffer is checked outside the table, because every table case passes buf.
	EXPECT_EQ(QUORServiceCfgConfigPathGet(0, "smb", nullptr, 10), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_TRUE(log.Has("Invaild Argument (((void *)0) != szPath)=[0]"));
}

// Each case writes one file, or none, at a fixed path and checks the return value, error code and
// exact ordered log. A rule failure logs the specific rule and then a line naming the file.
// Unparsable or empty text logs a single line. A missing file gives NOT_EXIST and logs nothing.
TEST(ServiceCfgValidate, RulesAndMessages)
{
	harness::LogCapture log("/dev/log");
	const std::string path = "/tmp/s.cfg";
	struct {
		const char *name;
		std::optional<std::string> text; // nullopt: no file
		int ret;
		int code;
		// Compared as a whole list, so an extra or reordered line fails the case.
		std::vector<std::string> messages; // "%p" stands for the path
	} cases[] = {
		{"valid", kValidBase, 0, QLIBC_ERR_NONE, {}},
		{"every optional key of the right type",
		 R"({"service_name":"s","auto_start":"no","required_resource":{"volume":["v"],"share":["s"],"custom":["c"]},
		    "init_job_map":{"upstart":["u"]},"required_quorservice":["r"],"conflict_quorservice":["c"],
		    "firewall_section_map":["f"],"status_hook":"h","display_name":"d","request_service":["x"],
		    "set_stop_on_bootup":"yes","custom":7})",
		 0, QLIBC_ERR_NONE, {}},
		{"no required_resource", R"({"auto_start":"yes","init_job_map":{"upstart":["u"]}})", 0, QLIBC_ERR_NONE, {}},
		{"no auto_start", R"({"init_job_map":{"upstart":["u"]}})", -1, QLIBC_ERR_BAD_FORMAT,
		 {"required key [auto_start] not exist", "[%p] CheckFromat failed"}},
		{"empty upstart", R"({"auto_start":"yes","init_job_map":{"upstart":[]}})", -1, QLIBC_ERR_BAD_FORMAT,
		 {"[upstart] json array is empty", "[%p] CheckFromat failed"}},
		{"no upstart", R"({"auto_start":"yes","init_job_map":{"sysv":["x"]}})", -1, QLIBC_ERR_BAD_FORMAT,
		 {"required key [upstart] not exist", "[%p] CheckFromat failed"}},
		{"no init_job_map", R"({"auto_start":"yes"})", -1, QLIBC_ERR_BAD_FORMAT,
		 {"required key [init_job_map] not exist", "[%p] CheckFromat failed"}},
		{"required_resource a string", R"({"auto_start":"yes","required_resource":"x","init_job_map":{"upstart":["u"]}})",
		 -1, QLIBC_ERR_BAD_FORMAT, {"[required_resource] is not a json type object", "[%p] CheckFromat failed"}},
		{"auto_start a number", R"({"auto_start":1,"init_job_map":{"upstart":["u"]}})", -1, QLIBC_ERR_BAD_FORMAT,
		 {"[auto_start] json type is not correct", "[%p] CheckFromat failed"}},
		{"empty optional array", R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"request_service":[]})", -1,
		 QLIBC_ERR_BAD_FORMAT, {"[request_service] json array is empty", "[%p] CheckFromat failed"}},
		{"first failing rule only", R"({"service_name":2,"init_job_map":{"upstart":[]}})", -1, QLIBC_ERR_BAD_FORMAT,
		 {"[service_name] json type is not correct", "[%p] CheckFromat failed"}},
		{"root an array", "[1]", -1, QLIBC_ERR_BAD_FORMAT,
		 {"[root] is not a json type object", "[%p] CheckFromat failed"}},
		{"not json", "{auto_start", -1, QLIBC_ERR_BAD_FORMAT, {"[%p] is not a json format file."}},
		{"empty file", "", -1, QLIBC_ERR_BAD_FORMAT, {"[%p] is not a json format file."}},
		{"missing", std::nullopt, -1, QLIBC_ERR_NOT_EXIST, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The previous case's file is removed first, so the "missing" case really sees no file.
		fs::remove(path);
		if (c.text)
			harness::WriteText(path, *c.text);
		log.Clear();
		ClearError();
		EXPECT_EQ(QUORServiceCfgValidate(path.c_str()), c.ret);
		EXPECT_EQ(QLIBCErrorGet(), c.code);
		std::vector<std::string> want;
		// Each expected string is copied so that the %p placeholder can be replaced by the real
		// path. Only the first %p is replaced, and no message holds more than one.
		for (std::string m : c.messages) {
			size_t at = m.find("%p");
			if (at != std::string::npos)
				m.replace(at, 2, path);
			want.push_back(m);
		}
		EXPECT_EQ(Messages(log), want);
		// The low three bits of a syslog priority are the level, and every validation message must
		// be at error level.
		for (const auto &e : log.Entries()) {
			EXPECT_EQ(e.priority & 7, LOG_ERR) << e.message;
		}
	}
	log.Clear();
	ClearError();
	// A NULL path is an argument error rather than a format error, and it logs its own generic
	// line.
	EXPECT_EQ(QUORServiceCfgValidate(nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_EQ(Messages(log), std::vector<std::string>{"Bad Parameters."});
}

// Every rule in its order: with this rule's key and all later ones of the wrong
// type, this rule is the one reported.
TEST(ServiceCfgValidate, EveryRuleInOrder)
{
	harness::LogCapture log("/dev/log");
	const std::string path = "/tmp/s.cfg";
	struct {
		const char *key;
		const char *parent; // nullptr: the top level
		// Builds a fresh value of a type this rule rejects. A new object is needed on every call
		// because json_object_object_add takes over the reference it is given.
		json_object *(*wrong)();
	} rules[] = {
		{"service_name", nullptr, [] { return json_object_new_int(1); }},
		{"user_controllable", nullptr, [] { return json_object_new_int(1); }},
		{"support_one_click_enable", nullptr, [] { return json_object_new_int(1); }},
		{"auto_start", nullptr, [] { return json_object_new_array(); }},
		{"volume", "required_resource", [] { return json_object_new_string("v"); }},
		{"share", "required_resource", [] { return json_object_new_string("v"); }},
		{"custom", "required_resource", [] { return json_object_new_string("v"); }},
		{"init_job_map", nullptr, [] { return json_object_new_string("v"); }},
		{"upstart", "init_job_map", [] { return json_object_new_string("v"); }},
		{"sysv", "init_job_map", [] { return json_object_new_object(); }},
		{"required_quorservice", nullptr, [] { return json_object_new_string("v"); }},
		{"conflict_quorservice", nullptr, [] { return json_object_new_string("v"); }},
		{"firewall_section_map", nullptr, [] { return json_object_new_string("v"); }},
		{"status_hook", nullptr, [] { return json_object_new_int(1); }},
		{"start_hook", nullptr, [] { return json_object_new_int(1); }},
		{"stop_hook", nullptr, [] { return json_object_new_int(1); }},
		{"restart_hook", nullptr, [] { return json_object_new_int(1); }},
		{"reload_hook", nullptr, [] { return json_object_new_int(1); }},
		{"display_name", nullptr, [] { return json_object_new_int(1); }},
		{"skip_bootup_check", nullptr, [] { return json_object_new_array(); }},
		{"request_service", nullptr, [] { return json_object_new_string("v"); }},
		{"set_start_on_bootup", nullptr, [] { return json_object_new_int(1); }},
		{"set_stop_on_bootup", nullptr, [] { return json_object_new_object(); }},
	};
	// There are n+1 rounds. Round i breaks rule i and every later rule. The final round, i == n,
	// breaks nothing, so the plain base must pass and log nothing.
	const size_t n = sizeof(rules) / sizeof(rules[0]);
	for (size_t i = 0; i <= n; ++i) {
		SCOPED_TRACE(i < n ? rules[i].key : "none wrong");
		Json doc(json_tokener_parse(kValidBase.c_str()));
		ASSERT_TRUE(doc);
		// Later rules first, so that a parent made wrong by its own rule comes last.
		for (size_t j = n; j-- > i;) {
			json_object *parent = doc.get();
			// A nested rule reuses its parent when the base already has one, as it does for
			// init_job_map. Otherwise the parent, here required_resource, is created empty and
			// added to the document.
			if (rules[j].parent && !json_object_object_get_ex(doc.get(), rules[j].parent, &parent)) {
				parent = json_object_new_object();
				json_object_object_add(doc.get(), rules[j].parent, parent);
			}
			// With i = 7, sysv and upstart are added into the existing init_job_map before
			// init_job_map itself is overwritten with a string. The reported rule is therefore
			// init_job_map and not one of its children.
			json_object_object_add(parent, rules[j].key, rules[j].wrong());
		}
		// json_object_to_file returns 0 on success. The modified document is validated from disk,
		// just as a real config file would be.
		ASSERT_EQ(json_object_to_file(path.c_str(), doc.get()), 0);
		log.Clear();
		// Only the first broken rule in the library's checking order is reported. The expected
		// pair therefore names rules[i].key followed by the file line.
		EXPECT_EQ(QUORServiceCfgValidate(path.c_str()), i < n ? -1 : 0);
		std::vector<std::string> want;
		if (i < n)
			want = {std::string("[") + rules[i].key + "] json type is not correct", "[" + path + "] CheckFromat failed"};
		EXPECT_EQ(Messages(log), want);
	}
}

// A mode-0000 file exists but cannot be opened by an unprivileged process. The result must be a
// syscall error rather than NOT_EXIST or BAD_FORMAT.
TEST(ServiceCfgValidate, UnreadableFile)
{
	harness::WriteText("/tmp/s.cfg", kValidBase, 0000);
	// Root reads anything: drop to an ordinary user in a child.
	pid_t pid = fork();
	if (pid == 0) {
		// The group is dropped before the user, because once setuid gives up root the process can
		// no longer change its group. Exit code 10 marks a failed drop, which keeps it distinct
		// from a failed check (1).
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(10);
		ClearError();
		int ret = QUORServiceCfgValidate("/tmp/s.cfg");
		// The child ends with _exit, so atexit handlers and buffered output of the forked copy
		// never run. The result travels back only through the exit status.
		_exit(ret == -1 && QLIBCErrorGet() == QLIBC_ERR_SYSCALL ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	// The raw status is printed on failure, so a 10 (could not drop privileges) can be told apart
	// from a 1.
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Within the merged read, a top-level key from a later file replaces the earlier one whole. An
// override or run-time file whose root is not an object is deleted and skipped, and an unparsable
// override counts as empty. The base must exist, pass validation and be an object, or nothing is
// returned.
TEST(ServiceCfgRead, LayersAndBrokenFiles)
{
	harness::LogCapture log("/dev/log");
	struct {
		const char *name;
		std::optional<std::string> base, override, runtime;
		bool ok;                    // a merged document comes back
		std::string merged;         // its plain form
		std::vector<std::string> gone; // files removed by the read
		const char *message;        // logged, or nullptr
	} cases[] = {
		{"base alone", kValidBase, {}, {}, true, kValidBase, {}, nullptr},
		{"later files win whole keys",
		 kValidBase + "", R"({"init_job_map":{"upstart":["o"]},"a":"o","b":"o"})", R"({"b":"r","auto_start":"no"})", true,
		 // A replaced key moves to the end, in merge order.
		 R"({"init_job_map":{"upstart":["o"]},"a":"o","b":"r","auto_start":"no"})", {}, nullptr},
		{"override an array is deleted", kValidBase, "[1]", R"({"x":"r"})", true,
		 R"({"auto_start":"yes","init_job_map":{"upstart":["s-job"],"sysv":["s-init"]},"x":"r"})", {"override"},
		 "Incorrect object format on service [s] type [1] config, remove file [/usr/quor/etc/quorservice.override/s.cfg]"},
		{"run-time a string is deleted", kValidBase, {}, R"("str")", true, kValidBase, {"runtime"},
		 "Incorrect object format on service [s] type [2] config, remove file [/run/quorservice/service/s.cfg]"},
		{"unparsable override reads empty", kValidBase, "{oops", {}, true, kValidBase, {}, nullptr},
		{"no base", {}, R"({"auto_start":"yes"})", {}, false, "", {}, "service config for service [s] is not exist"},
		{"invalid base", R"({"auto_start":"yes"})", {}, {}, false, "", {},
		 "Failed to validate service file [/usr/quor/etc/quorservice.d/s.cfg]"},
		{"base an array", "[1]", {}, {}, false, "", {}, "Incorrect object format on service [s]"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// All three layers are cleared, so each case starts with only the files it names.
		for (const auto &p : {Base("s"), Override("s"), RunTime("s")})
			fs::remove(p);
		if (c.base)
			harness::WriteText(Base("s"), *c.base);
		if (c.override)
			harness::WriteText(Override("s"), *c.override);
		if (c.runtime)
			harness::WriteText(RunTime("s"), *c.runtime);
		log.Clear();
		Json merged(QUORServiceCfgRootObjectGet("s"));
		ASSERT_EQ(merged != nullptr, c.ok);
		if (c.ok) {
			Json want(json_tokener_parse(c.merged.c_str()));
			ASSERT_TRUE(want);
			// Both documents are printed in plain form, so key order matters. For "later files win
			// whole keys", the override's init_job_map drops the base's sysv, b comes from the
			// run-time file, and auto_start moves to the end because the run-time file replaced it
			// last.
			EXPECT_STREQ(json_object_to_json_string_ext(merged.get(), JSON_C_TO_STRING_PLAIN),
				     json_object_to_json_string_ext(want.get(), JSON_C_TO_STRING_PLAIN));
		}
		for (const auto &g : c.gone) {
			EXPECT_FALSE(Exists(g == "override" ? Override("s") : RunTime("s"))) << g;
		}
		// A successful read must not rewrite the base. The check is skipped when a layer was
		// deleted or the read failed.
		if (c.base && c.gone.empty() && c.ok) {
			EXPECT_EQ(harness::ReadText(Base("s")), *c.base); // reads change nothing
		}
		if (c.message) {
			// Only presence is checked, so other lines may be logged alongside this one.
			EXPECT_TRUE(log.Has(c.message)) << c.message;
		}
	}
}

// A single layer is read by type. An absent or unparsable override (type 1) or run-time file (type
// 2) still gives an empty object, while type 3 gives NULL even when a file exists at the run-time
// path.
TEST(ServiceCfgRead, SingleFileByType)
{
	// The base is written once and stays valid, so these cases vary only the override and run-time
	// files.
	harness::WriteText(Base("s"), kValidBase);
	struct {
		int type;
		std::optional<std::string> text;
		const char *plain; // nullptr: NULL
	} cases[] = {
		{1, std::nullopt, "{ }"},
		{2, std::nullopt, "{ }"},
		{2, R"({"custom":["a"]})", R"({ "custom": [ "a" ] })"},
		{1, "not json", "{ }"},
		{3, R"({"x":1})", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.type));
		fs::remove(RunTime("s"));
		fs::remove(Override("s"));
		if (c.text)
			harness::WriteText(c.type == 1 ? Override("s") : RunTime("s"), *c.text);
		Json obj(QUORServiceCfgRootObjectGetByType("s", c.type));
		if (!c.plain) {
			EXPECT_FALSE(obj);
			continue;
		}
		ASSERT_TRUE(obj);
		// json_object_to_json_string uses json-c's default spaced format, which prints an empty
		// object as "{ }".
		EXPECT_STREQ(json_object_to_json_string(obj.get()), c.plain);
	}
	// Capture starts only here, so the NULL-name checks below are not mixed with log lines from
	// earlier reads.
	harness::LogCapture log("/dev/log");
	ClearError();
	EXPECT_EQ(QUORServiceCfgRootObjectGetByType(nullptr, 0), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	// At least one of these NULL calls must log the argument check that names szServ.
	EXPECT_EQ(QUORServiceCfgRootObjectGet(nullptr), nullptr);
	EXPECT_TRUE(log.Has("Invaild Argument (((void *)0) != szServ)=[0]"));
}

// Enumeration lists only base files named <service>.cfg that pass validation. A file that fails
// validation is moved into an error subdirectory. Files not ending in .cfg, or naming no service
// (..cfg), stay where they are, and a directory named d.cfg is not listed.
TEST(ServiceCfgEnum, InvalidFilesMovedAside)
{
	harness::LogCapture log("/dev/log");
	harness::WriteText(Base("a"), kValidBase);
	harness::WriteText(Base("b"), "not json");
	harness::WriteText(kBaseDir + "/c.txt", kValidBase);
	harness::WriteText(kBaseDir + "/..cfg", kValidBase); // names no service
	fs::create_directories(kBaseDir + "/d.cfg");
	// The enumeration takes SzList** and can replace the pointer. Ownership is therefore released
	// to a raw pointer for the call and taken back afterwards.
	List paths(QLIBCSzListAlloc(512));
	SzList *p = paths.release();
	// Under umask 077, a default-mode mkdir would give 0700. Finding 0755 later shows that the
	// error directory's mode does not come from the umask.
	umask(077); // the error directory's mode is exact
	EXPECT_EQ(QUORServiceCfgEnum(&p), 0);
	umask(022);
	paths.reset(p);
	EXPECT_EQ(Items(paths.get()), std::vector<std::string>{Base("a")});
	EXPECT_FALSE(Exists(Base("b")));
	EXPECT_EQ(harness::ReadText(kBaseDir + "/error/b.cfg"), "not json");
	EXPECT_EQ(ModeOf(kBaseDir + "/error"), 0755u);
	EXPECT_TRUE(Exists(kBaseDir + "/c.txt"));
	EXPECT_TRUE(Exists(kBaseDir + "/..cfg"));
	EXPECT_TRUE(log.Has("[" + Base("b") + "] is not a json format file."));
	// The first bad file creates the error directory, so no mkdir failure has been logged yet.
	EXPECT_FALSE(log.HasPrefix("Failed to mkdir"));

	// The second bad file finds the error directory there: logged, moved all the same.
	harness::WriteText(Base("e"), R"({"auto_start":"yes"})");
	log.Clear();
	List names(QLIBCSzListAlloc(512));
	SzList *n = names.release();
	// This call returns bare service names ("a") rather than full paths. The file e lacks
	// init_job_map, fails validation and is moved aside.
	EXPECT_EQ(QUORServiceEnum(&n), 0);
	names.reset(n);
	EXPECT_EQ(Items(names.get()), std::vector<std::string>{"a"});
	EXPECT_TRUE(Exists(kBaseDir + "/error/e.cfg"));
	// Only the start of the line is matched, up to the errno number, because the rest is system
	// error text.
	EXPECT_TRUE(log.HasPrefix("Failed to mkdir [" + kBaseDir + "/error] errno=17/"));

	ClearError();
	EXPECT_EQ(QUORServiceCfgEnum(nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_EQ(QUORServiceEnum(nullptr), -1);
	// No base directory at all.
	fs::remove_all(kBaseDir);
	n = names.release();
	EXPECT_EQ(QUORServiceEnum(&n), -1);
	names.reset(n);
}

// auto_start gives 1 for yes and 2 for no, whether it comes from the base or the run-time file. A
// pause of yes, or an auto_start whose first five characters are "pause", gives 3. YES and Pause
// show that case is ignored. Any other auto_start fails with BAD_FORMAT. IsEnabled is 1 for keys 1
// and 3, and 0 otherwise.
TEST(ServiceCfgRunKey, FromAutoStartAndPause)
{
	struct {
		const char *name;
		std::string base;    // "auto_start" and "pause" members of the base
		std::string runtime; // run-time document, empty: none
		int ret;
		int key;
		int enabled;
	} cases[] = {
		{"yes", R"("auto_start":"yes")", "", 0, 1, 1},
		{"YES with pause Yes", R"("auto_start":"YES","pause":"Yes")", "", 0, 3, 1},
		{"yes with pause no", R"("auto_start":"yes","pause":"no")", "", 0, 1, 1},
		{"no", R"("auto_start":"no")", "", 0, 2, 0},
		{"pause", R"("auto_start":"Pause")", "", 0, 3, 1},
		{"five characters compared", R"("auto_start":"pauses")", "", 0, 3, 1},
		{"run-time no wins", R"("auto_start":"yes")", R"({"auto_start":"no"})", 0, 2, 0},
		{"run-time pause", R"("auto_start":"yes")", R"({"pause":"yes"})", 0, 3, 1},
		{"other value", R"("auto_start":"maybe")", "", -1, 0, 0},
		{"empty value", R"("auto_start":"")", "", -1, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The whole base is rewritten for each case with its own members plus the required
		// init_job_map, so only the tested members can make validation or the key differ.
		harness::WriteText(Base("s"), "{" + c.base + R"(,"init_job_map":{"upstart":["u"]}})");
		fs::remove(RunTime("s"));
		if (!c.runtime.empty())
			harness::WriteText(RunTime("s"), c.runtime);
		ClearError();
		ServiceRunKey key = static_cast<ServiceRunKey>(0);
		EXPECT_EQ(QUORServiceCfgServiceRunkeyGet("s", &key), c.ret);
		if (c.ret == 0) {
			EXPECT_EQ(key, c.key);
		} else {
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_FORMAT);
		}
		// IsEnabled returns 0 both for a disabled service and when the key cannot be read, as the
		// "other value" cases show.
		EXPECT_EQ(QUORServiceIsEnabled("s"), c.enabled);
	}
	ServiceRunKey key;
	EXPECT_EQ(QUORServiceCfgServiceRunkeyGet("missing", &key), -1);
	EXPECT_EQ(QUORServiceIsEnabled("missing"), 0);
	ClearError();
	EXPECT_EQ(QUORServiceCfgServiceRunkeyGet("s", nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(QUORServiceIsEnabled(nullptr), 0);
	EXPECT_EQ(QUORServiceIsPackage(nullptr), 0);
	// The two NULL-name calls together log exactly two lines, and the szService argument check is
	// among them.
	EXPECT_EQ(log.Entries().size(), 2u);
	EXPECT_TRUE(log.Has("Invaild Argument (((void *)0) != szService)=[0]"));
}

// A string value is copied into the caller's buffer with truncation. The call returns 1 when the
// key holds a string and 0 when the key is absent. A number or object gives -1 with BAD_FORMAT,
// and a zero length gives -1 with BAD_PARAMETERS.
TEST(ServiceCfgString, ValuesAndPackages)
{
	harness::WriteText(Base("s"), R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"n":3,"long":"abcdefgh"})");
	struct {
		const char *key;
		int len;
		int ret;
		const char *value;
		int code;
	} cases[] = {
		{"auto_start", 32, 1, "yes", QLIBC_ERR_NONE},
		{"long", 5, 1, "abcd", QLIBC_ERR_NONE},
		{"long", 1, 1, "", QLIBC_ERR_NONE},
		{"absent", 32, 0, "", QLIBC_ERR_NONE},
		{"n", 32, -1, "", QLIBC_ERR_BAD_FORMAT},
		{"init_job_map", 32, -1, "", QLIBC_ERR_BAD_FORMAT},
		{"long", 0, -1, "", QLIBC_ERR_BAD_PARAMETERS},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.key) + "/" + std::to_string(c.len));
		ClearError();
		char buf[32] = "";
		// With length 5, "abcdefgh" is cut to the 4 characters "abcd" plus the terminator. With
		// length 1, only the terminator fits and the buffer reads empty.
		EXPECT_EQ(QUORServiceCfgStringValueGet("s", c.key, buf, c.len), c.ret);
		EXPECT_STREQ(buf, c.value);
		EXPECT_EQ(QLIBCErrorGet(), c.code);
	}
	char buf[8];
	EXPECT_EQ(QUORServiceCfgStringValueGet("missing", "auto_start", buf, 8), -1);

	struct {
		const char *member; // extra member of the base, empty: none
		int package;
	} packages[] = {{R"("is_package":"yes")", 1}, {R"("is_package":"Yes")", 0}, {R"("is_package":"yes ")", 0},
			{R"("is_package":true)", 0}, {"", 0}};
	// The package flag is 1 only for the exact string "yes". "Yes", a trailing space, the boolean
	// true and a missing member all give 0.
	for (const auto &c : packages) {
		SCOPED_TRACE(c.member);
		std::string extra = *c.member ? std::string(",") + c.member : "";
		harness::WriteText(Base("p"), R"({"auto_start":"yes","init_job_map":{"upstart":["u"]})" + extra + "}");
		EXPECT_EQ(QUORServiceIsPackage("p"), c.package);
	}
	EXPECT_EQ(QUORServiceIsPackage("missing"), 0);
}

// Each string element of the named array is appended, skipping non-strings and strings the list
// already holds. For an array the call returns the list's resulting length. For a string, an
// object or an absent key it returns 0 and leaves the list unchanged.
TEST(ServiceCfgInfo, ArrayToList)
{
	Json obj(json_tokener_parse(R"({"a":["x",1,"y","x",null,"z"],"s":"x","o":{"a":["q"]}})"));
	ASSERT_TRUE(obj);
	struct {
		const char *key;
		std::vector<std::string> before;
		int ret;
		std::vector<std::string> after;
	} cases[] = {
		{"a", {}, 3, {"x", "y", "z"}},
		{"a", {"y", "k"}, 4, {"y", "k", "x", "z"}},
		{"s", {"k"}, 0, {"k"}},
		{"o", {}, 0, {}},
		{"absent", {"k"}, 0, {"k"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		SzList *list = QLIBCSzListAlloc(512);
		for (const auto &b : c.before)
			QLIBCSzListPush(&list, b.c_str());
		// With "y" and "k" already held, x and z are added. The y and the second x are skipped as
		// duplicates, and 1 and null as non-strings. The result is 4, the new length, not the 2
		// items added.
		EXPECT_EQ(QUORServiceCfgListGetFromArray(obj.get(), c.key, &list), c.ret);
		EXPECT_EQ(Items(list), c.after);
		QLIBCSzListFree(list);
	}
	SzList *none = nullptr;
	SzList *list = QLIBCSzListAlloc(512);
	// Unary + turns each captureless lambda into a plain function pointer, so all three share one
	// initializer_list element type.
	for (auto call : {+[](json_object *o, SzList **l) { return QUORServiceCfgListGetFromArray(o, "a", l); },
			  +[](json_object *, SzList **l) { return QUORServiceCfgListGetFromArray(nullptr, "a", l); },
			  +[](json_object *o, SzList **) { return QUORServiceCfgListGetFromArray(o, "a", nullptr); }}) {
		ClearError();
		EXPECT_EQ(call(obj.get(), &none), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	}
	ClearError();
	EXPECT_EQ(QUORServiceCfgListGetFromArray(obj.get(), nullptr, &list), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	QLIBCSzListFree(list);
}

// Typed info reads take the merged document, find the entry of one table type and append its
// strings after what the list already holds. The type must be exactly one table bit, so 0x3, 0 and
// 0x200 are refused. A key that is absent or not an array adds nothing and still returns 0.
TEST(ServiceCfgInfo, GetByType)
{
	harness::WriteText(Base("s"), R"({"auto_start":"yes","init_job_map":{"upstart":["u1","u2"],"sysv":["v"]},
		"required_resource":{"volume":["vol1"],"custom":["inner"]},"custom":["c1"],"request_service":["r"]})");
	harness::WriteText(Override("s"), R"({"conflict_quorservice":["k"],"required_quorservice":"notarray"})");
	harness::WriteText(RunTime("s"), R"({"custom":["c2","c3"]})");
	// The override of "bad" turns required_resource into a string. Volume (0x1) then fails with
	// BAD_FORMAT, while custom (0x80), which has no parent, still reads.
	harness::WriteText(Base("bad"), R"({"auto_start":"yes","init_job_map":{"upstart":["u"]}})");
	harness::WriteText(Override("bad"), R"({"required_resource":"x"})");
	struct {
		const char *service;
		int type;
		int ret;
		std::vector<std::string> after; // list held "pre" before
		int code;
	} cases[] = {
		{"s", 0x1, 0, {"pre", "vol1"}, QLIBC_ERR_NONE},
		{"s", 0x2, 0, {"pre"}, QLIBC_ERR_NONE},
		{"s", 0x4, 0, {"pre", "u1", "u2"}, QLIBC_ERR_NONE},
		{"s", 0x8, 0, {"pre", "v"}, QLIBC_ERR_NONE},
		{"s", 0x10, 0, {"pre"}, QLIBC_ERR_NONE},
		{"s", 0x20, 0, {"pre", "k"}, QLIBC_ERR_NONE},
		{"s", 0x40, 0, {"pre"}, QLIBC_ERR_NONE},
		{"s", 0x80, 0, {"pre", "c2", "c3"}, QLIBC_ERR_NONE}, // top-level, run-time file wins
		{"s", 0x100, 0, {"pre", "r"}, QLIBC_ERR_NONE},
		{"s", 0x200, -1, {"pre"}, QLIBC_ERR_BAD_PARAMETERS},
		{"s", 0x3, -1, {"pre"}, QLIBC_ERR_BAD_PARAMETERS},
		{"s", 0, -1, {"pre"}, QLIBC_ERR_BAD_PARAMETERS},
		{"bad", 0x1, -1, {"pre"}, QLIBC_ERR_BAD_FORMAT},
		{"bad", 0x80, 0, {"pre"}, QLIBC_ERR_NONE},
		{"missing", 0x80, -1, {"pre"}, QLIBC_ERR_NONE},
		{nullptr, 0x80, -1, {"pre"}, QLIBC_ERR_BAD_PARAMETERS},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.service ? c.service : "NULL") + " " + std::to_string(c.type));
		SzList *list = QLIBCSzListAlloc(512);
		QLIBCSzListPush(&list, "pre");
		ClearError();
		// For 0x80, the run-time ["c2","c3"] replaces the base's ["c1"] at the top level, and
		// required_resource's inner custom is ignored. The missing service fails without setting
		// any error code.
		EXPECT_EQ(QUORServiceCfgConfigInfoGet(c.service, c.type, &list), c.ret);
		EXPECT_EQ(Items(list), c.after);
		EXPECT_EQ(QLIBCErrorGet(), c.code);
		QLIBCSzListFree(list);
	}
	SzList *none = nullptr;
	ClearError();
	// Both a NULL list pointer and a NULL SzList** are refused. The error code, cleared once
	// beforehand, is checked after both calls.
	EXPECT_EQ(QUORServiceCfgConfigInfoGet("s", 0x80, &none), -1);
	EXPECT_EQ(QUORServiceCfgConfigInfoGet("s", 0x80, nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(ServiceCfgInfo, Table)
{
	// Rows come in this fixed order, which is not bit order, and custom is the only row with file
	// type 2. Type 2 is the run-time layer, matching the path test.
	const ServiceCfgInfoEntry *t = QUORServiceCfgConfigInfoTableGet();
	struct {
		int type;
		const char *key;
		const char *parent;
		int file;
	} want[] = {
		{0x1, "volume", "required_resource", 1}, {0x2, "share", "required_resource", 1},
		{0x80, "custom", nullptr, 2},            {0x4, "upstart", "init_job_map", 1},
		{0x8, "sysv", "init_job_map", 1},        {0x10, "required_quorservice", nullptr, 1},
		{0x20, "conflict_quorservice", nullptr, 1}, {0x40, "firewall_section_map", nullptr, 1},
		{0x100, "request_service", nullptr, 1},
	};
	int i = 0;
	for (const auto &w : want) {
		SCOPED_TRACE(w.key);
		EXPECT_EQ(t[i].type, w.type);
		EXPECT_STREQ(t[i].key, w.key);
		EXPECT_STREQ(t[i].parent, w.parent);
		EXPECT_EQ(t[i].fileType, w.file);
		++i;
	}
	// The table ends with a zero-type row whose key is NULL.
	EXPECT_EQ(t[i].type, 0);
	EXPECT_EQ(t[i].key, nullptr);
}

} // namespace
