// Fake cluster-manager tools for the cluster library's tests. Scripts stand at
// the tools' fixed paths; every call appends its tool, arguments, OCF_ROOT and
// the watched paths present at that moment to a call log, and answers from the
// first matching rule the test set, else (cibadmin) from a constraint state
// file, else with exit status 0 and no output.
//
//   SetUpSandbox:  ha_crm_test::AddTools(box);            // all six tools
//                  ha_crm_test::AddTools(box, {"crm_resource"}); // that one missing
//   in the case:   ha_crm_test::Answer("cibadmin", "*is-managed*", 1);
//                  ha_crm_test::AnswerContaining("crm_resource", "--locate", 0,
//                                                "resource DRBD is running on: node1\n", 2);
//                  ha_crm_test::UseCibState();            // constraints kept in a file
//                  ... ha_crm_test::CallLines() == {"cibadmin -Ql --xpath ...", ...}
#ifndef TESTS_CLUSTER_HA_CRM_FIXTURE_H
#define TESTS_CLUSTER_HA_CRM_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "ha_conf_fixture.h"
#include "quorha/ha_crm.h"
#include "sandbox.h"

namespace ha_crm_test {

inline constexpr const char *kCallLog = "/tmp/crm_calls.log";
// Rules, the watch list and the constraint state.
inline constexpr const char *kFakeDir = "/tmp/.crm_fake";
inline constexpr const char *kCibState = "/tmp/.crm_fake/cib";

// Tool name (what the call log shows) and fixed path.
inline const std::vector<std::pair<std::string, std::string>> &Tools()
{
	static const std::vector<std::pair<std::string, std::string>> tools = {
		{"cibadmin", HA_CRM_CIBADMIN_PATH},
		{"crm", HA_CRM_CRM_PATH},
		{"crm_resource", HA_CRM_RESOURCE_PATH},
		{"crm_node", HA_CRM_NODE_PATH},
		{"corosync-objctl", HA_CRM_COROSYNC_OBJCTL_PATH},
		{"IPaddr2", HA_CRM_IPADDR_AGENT_PATH},
	};
	return tools;
}

// One script serves every tool; it knows which by the name it was called by.
// Log line: tool US ("=" OCF_ROOT | "-") US watched paths (RS-separated) {US arg}.
inline const char *ToolScript()
{
	return R"SH(#!/bin/sh
tool=${0##*/}
fake=/tmp/.crm_fake
{
	printf '%s\037' "$tool"
	if [ -n "${OCF_ROOT+x}" ]; then printf '=%s' "$OCF_ROOT"; else printf -- '-'; fi
	printf '\037'
	sep=
	if [ -f "$fake/watch" ]; then
		while IFS= read -r p; do
			if [ -e "$p" ]; then printf '%s%s' "$sep" "$p"; sep=$(printf '\036'); fi
		done < "$fake/watch"
	fi
	for a in "$@"; do printf '\037%s' "$a"; done
	printf '\n'
} >> /tmp/crm_calls.log
args="$*"
# Builtins only while matching: the machine may be busy, and some waits make
# thousands of calls.
for r in "$fake"/rules/*; do
	[ -d "$r" ] || continue
	read -r t < "$r/tool"
	[ "$t" = "$tool" ] || continue
	IFS= read -r pat < "$r/pattern"
	case "$args" in
	$pat) ;;
	*) continue ;;
	esac
	if [ -f "$r/left" ]; then
		read -r left < "$r/left"
		[ "$left" -gt 0 ] || continue
		echo $((left - 1)) > "$r/left"
	fi
	if [ -f "$r/write_path" ]; then
		IFS= read -r wp < "$r/write_path"
		cat "$r/write_text" > "$wp"
	fi
	[ -s "$r/out" ] && cat "$r/out"
	read -r st < "$r/status"
	exit "$st"
done
if [ "$tool" = cibadmin ] && [ -f "$fake/cib" ]; then
	mode= xml= xpath= prev=
	for a in "$@"; do
		case "$prev" in
		-X) xml=$a ;;
		--xpath) xpath=$a ;;
		esac
		case "$a" in
		--create) mode=create ;;
		--delete) mode=delete ;;
		--query|-Ql) mode=query ;;
		esac
		prev=$a
	done
	case "$mode" in
	create)
		line=$(printf '%s\n' "$xml" | sed -n 's/.*rsc_location id="\([^"]*\)" node="\([^"]*\)".*/\1 \2/p')
		[ -n "$line" ] || exit 1
		printf '%s\n' "$line" >> "$fake/cib"
		exit 0 ;;
	delete)
		id=$(printf '%s\n' "$xpath" | sed -n "s/^\/\/rsc_location\[@id='\([^']*\)'\]\$/\1/p")
		[ -n "$id" ] || exit 1
		while read -r i n; do
			[ "$i" = "$id" ] || printf '%s %s\n' "$i" "$n"
		done < "$fake/cib" > "$fake/cib.new" && mv "$fake/cib.new" "$fake/cib"
		exit 0 ;;
	query)
		case "$xpath" in
		//rsc_location*) ;;
		*) exit 0 ;;
		esac
		ids=$(printf '%s\n' "$xpath" | grep -o "@id=[\"'][^\"']*" | cut -c6-)
		node=$(printf '%s\n' "$xpath" | grep -o '@node="[^"]*' | cut -c8-)
		while read -r i n; do
			for id in $ids; do
				[ "$i" = "$id" ] && { [ -z "$node" ] || [ "$n" = "$node" ]; } && exit 0
			done
		done < "$fake/cib"
		exit 6 ;;
	esac
fi
exit 0
)SH";
}

// Binds the fake tools at their fixed paths; tools named in missing stay absent.
inline void AddTools(harness::Sandbox &box, const std::set<std::string> &missing = {})
{
	for (const auto &[name, path] : Tools())
		if (!missing.count(name))
			box.AddTool(path, ToolScript());
}

// A glob that matches text anywhere in the joined arguments.
inline std::string Containing(const std::string &text)
{
	std::string pattern = "*";
	for (char c : text) {
		if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
			pattern += '\\';
		pattern += c;
	}
	return pattern + "*";
}

// What a fake tool does on a call that matches a rule.
struct Reply {
	int status = 0;
	std::string out;       // printed on standard output
	int times = 0;         // > 0: the rule serves that many calls, then the next one answers
	std::string writePath; // when set, writeText replaces this file's content first
	std::string writeText;
};

// From now on, calls of tool whose arguments (joined by blanks) match the shell
// glob pattern get reply. Rules are tried in the order they were added; the
// first one that matches and has calls left answers.
inline void Answer(const std::string &tool, const std::string &pattern, const Reply &reply)
{
	namespace fs = std::filesystem;
	fs::create_directories(std::string(kFakeDir) + "/rules");
	int n = 0;
	for (const auto &e : fs::directory_iterator(std::string(kFakeDir) + "/rules"))
		(void)e, ++n;
	char name[16];
	snprintf(name, sizeof(name), "%04d", n);
	std::string dir = std::string(kFakeDir) + "/rules/" + name;
	fs::create_directories(dir);
	harness::WriteText(dir + "/tool", tool);
	harness::WriteText(dir + "/pattern", pattern);
	harness::WriteText(dir + "/status", std::to_string(reply.status));
	harness::WriteText(dir + "/out", reply.out);
	if (reply.times > 0)
		harness::WriteText(dir + "/left", std::to_string(reply.times));
	if (!reply.writePath.empty()) {
		harness::WriteText(dir + "/write_path", reply.writePath);
		harness::WriteText(dir + "/write_text", reply.writeText);
	}
}

inline void Answer(const std::string &tool, const std::string &pattern, int status, const std::string &out = "",
		   int times = 0)
{
	Answer(tool, pattern, Reply{status, out, times, "", ""});
}

inline void AnswerContaining(const std::string &tool, const std::string &text, int status,
			     const std::string &out = "", int times = 0)
{
	Answer(tool, Containing(text), status, out, times);
}

inline void AnswerContaining(const std::string &tool, const std::string &text, const Reply &reply)
{
	Answer(tool, Containing(text), reply);
}

inline void ClearAnswers()
{
	std::filesystem::remove_all(std::string(kFakeDir) + "/rules");
}

// cibadmin keeps location constraints ("id node" lines) in a state file: --create
// -X with an rsc_location adds one, --delete --xpath //rsc_location[@id='x']
// removes that id, and a query of an XPath starting //rsc_location exits 0 when
// one of the XPath's @id values stands there (on its @node when it names one),
// 6 when none does. Other queries exit 0 unless a rule answers them.
inline void UseCibState(const std::vector<std::pair<std::string, std::string>> &constraints = {})
{
	std::string text;
	for (const auto &[id, node] : constraints)
		text += id + " " + node + "\n";
	harness::WriteText(kCibState, text);
}

inline std::vector<std::pair<std::string, std::string>> CibConstraints()
{
	std::vector<std::pair<std::string, std::string>> out;
	for (const auto &line : harness::SplitLines(harness::ReadText(kCibState))) {
		size_t blank = line.find(' ');
		out.emplace_back(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
	}
	return out;
}

// Each call records which of these paths existed while it ran.
inline void Watch(const std::string &path)
{
	std::string list = harness::ReadText(std::string(kFakeDir) + "/watch");
	harness::WriteText(std::string(kFakeDir) + "/watch", list + path + "\n");
}

struct Call {
	std::string tool;
	std::optional<std::string> ocfRoot; // unset: nullopt
	std::set<std::string> present;      // watched paths that existed
	std::vector<std::string> args;

	// "tool arg1 arg2 ..."
	std::string Line() const
	{
		std::string line = tool;
		for (const auto &a : args)
			line += " " + a;
		return line;
	}
};

inline std::vector<std::string> SplitOn(const std::string &text, char sep)
{
	std::vector<std::string> parts;
	size_t start = 0;
	for (;;) {
		size_t end = text.find(sep, start);
		parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos)
			return parts;
		start = end + 1;
	}
}

inline std::vector<Call> Calls()
{
	std::vector<Call> calls;
	for (const auto &line : harness::SplitLines(harness::ReadText(kCallLog))) {
		std::vector<std::string> f = SplitOn(line, '\037');
		if (f.size() < 3)
			continue;
		Call c;
		c.tool = f[0];
		if (!f[1].empty() && f[1][0] == '=')
			c.ocfRoot = f[1].substr(1);
		if (!f[2].empty())
			for (const auto &p : SplitOn(f[2], '\036'))
				c.present.insert(p);
		c.args.assign(f.begin() + 3, f.end());
		calls.push_back(std::move(c));
	}
	return calls;
}

// Every call as Call::Line shows it, in order.
inline std::vector<std::string> CallLines()
{
	std::vector<std::string> lines;
	for (const auto &c : Calls())
		lines.push_back(c.Line());
	return lines;
}

inline void ClearCalls()
{
	std::remove(kCallLog);
}

inline constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Preloads libfaketime into the case so that its waits pass a thousand times
// faster; false when the library is missing.
inline bool FastClock(harness::Sandbox &box)
{
	if (access(kFaketime, R_OK) != 0)
		return false;
	box.SetEnv("LD_PRELOAD", kFaketime);
	box.SetEnv("FAKETIME", "+0 x1000");
	// An instrumented program refuses a library preloaded ahead of its runtime.
	std::string asan = "verify_asan_link_order=0";
	if (const char *v = getenv("ASAN_OPTIONS"); v && *v)
		asan = std::string(v) + ":" + asan;
	box.SetEnv("ASAN_OPTIONS", asan);
	return true;
}

// ha.conf of a two-node cluster: nodeA is host0, nodeB host1.
inline constexpr const char *kTwoNodeConf =
	"host0=nodeA\nhost1=nodeB\ndrbd_ip0=169.254.1.1\ndrbd_ip1=169.254.1.2\n";

// A running cluster seen from nodeA: ha.conf, the own host name, the running
// flag, both daemons alive and both nodes ONLINE in the node status file.
class ClusterEnv {
public:
	ClusterEnv()
	{
		std::filesystem::create_directories("/var/run");
		std::filesystem::create_directories("/var/lib/ha");
		SetConf(kTwoNodeConf);
		ha_test::SetOwnHostname("nodeA");
		ha_test::SetRunning(true);
		corosync_ = std::make_unique<ha_test::Daemon>("/var/run/corosync.pid");
		pacemaker_ = std::make_unique<ha_test::Daemon>("/var/run/pacemaker.pid");
		SetStatus("ONLINE", "ONLINE");
	}

	// Replaces ha.conf and drops the value cache.
	static void SetConf(const std::string &text)
	{
		ha_test::WriteConf(text);
		std::remove(HA_CONF_CACHE_PATH);
	}

	// The state words of nodeA and nodeB.
	static void SetStatus(const std::string &nodeA, const std::string &nodeB)
	{
		ha_test::WriteNodeStatus("nodeA:" + nodeA + "\nnodeB:" + nodeB + "\n");
	}

	// The cluster manager's daemons end (their pid files stay).
	void StopDaemons()
	{
		corosync_.reset();
		pacemaker_.reset();
	}

private:
	std::unique_ptr<ha_test::Daemon> corosync_, pacemaker_;
};

} // namespace ha_crm_test

#endif
