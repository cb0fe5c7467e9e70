// Cluster pre-hooks: the passive node gets a message handler that knows the
// upgrade's messages, and the peer's disk information is kept.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/trust.h"
#include "quorha/ha_running.h"
#include "raii.h"
#include "updater.h"
#include "updater_cluster_internal.h"

namespace {

constexpr const char *kPackageInfo = "/var/packages/Pairguard/INFO";
constexpr const char *kHandler = "/tmp/ha/handle_ais.sh";
constexpr const char *kRemoteInfo = "/tmp/ha/info_hd.remote";
// The cluster's handler is some hundred kilobytes; no handler is this long.
constexpr size_t kHandlerMax = 16 * 1024 * 1024;

// One line of an inserted handler case; sed's "i" turns the two characters
// backslash and n into a line break. The texts hold no other backslash.
#define L(text) text "\\n"

// Patch check on the passive node. A request whose pid is not a number or
// whose path is not an absolute ".pat" regular file is answered 1 untouched.
// Files in /tmp are written privately and renamed onto their names: a link or
// a FIFO put there meanwhile is replaced, never written through. The answer is
// built only in a /tmp/ha of root's that no one else can change.
constexpr const char kPatchCheckCase[] =
	"/^[[:blank:]]*\"P_CHKREQ\")/i "
	L("\"P_CHKREQ\")")
	L("\tlog \"[check patch_new]\"")
	L("\t(")
	L("\t\tmsg_file=\"$1\"")
	L("\t\tpid=\"$(cut -c9-16 \"$msg_file\" | tr -d ' ')\"")
	L("\t\tpatch_path=\"$(cut -c17-512 \"$msg_file\")\"")
	L("\t\tha_dir=\"$(stat -c '%u %g %a' /tmp/ha 2>/dev/null)\"")
	L("\t\tha_gid=\"${ha_dir#* }\"; ha_mode=\"${ha_gid#* }\"; ha_gid=\"${ha_gid%% *}\"")
	L("\t\tif [ ! -d /tmp/ha ] || [ -L /tmp/ha ] || [ \"${ha_dir%% *}\" != 0 ] || [ \"$((0$ha_mode & 002))\" != 0 ] ||")
	L("\t\t   { [ \"$ha_gid\" != 0 ] && [ \"$((0$ha_mode & 020))\" != 0 ]; }; then")
	L("\t\t\tlog \"/tmp/ha is not root's own directory, patch check not answered\"")
	L("\t\t\trm -f -- \"$msg_file\"")
	L("\t\t\texit 1")
	L("\t\tfi")
	L("\t\tresp_file=\"/tmp/ha/.ha.patch.check.$$\"")
	L("\t\tresp_tmp=\"$(mktemp /tmp/ha/.ha.patch.check.tmp.XXXXXX)\" || { rm -f -- \"$msg_file\"; exit 1; }")
	L("\t\techo \"P_CHKRES\" > \"$resp_tmp\"")
	L("\t\techo \"$pid\" >> \"$resp_tmp\"")
	L("\t\terr=1")
	L("\t\tvalid=yes")
	L("\t\tcase \"$pid\" in ''|*[!0-9]*) valid=no ;; esac")
	L("\t\tcase \"$patch_path\" in /*.pat) ;; *) valid=no ;; esac")
	L("\t\tif [ \"$valid\" = yes ] && [ -f \"$patch_path\" ] && [ ! -L \"$patch_path\" ]; then")
	L("\t\t\tsize=\"$(stat -c %s \"$patch_path\")\"")
	L("\t\t\tversion=\"$(grep -m 1 '^productversion=' /etc.defaults/VERSION | cut -d= -f2- | tr -d '\"')\"")
	L("\t\t\tif [ \"$version\" != \"6.2.2\" ]; then size=\"$((size / 2))\"; fi")
	L("\t\t\tsize_tmp=\"$(mktemp /tmp/server.pat.size.XXXXXX)\"")
	L("\t\t\tif [ -n \"$size_tmp\" ]; then")
	L("\t\t\t\techo \"$size\" > \"$size_tmp\"")
	L("\t\t\t\tchmod 0644 \"$size_tmp\"")
	L("\t\t\t\tmv -f -T -- \"$size_tmp\" /tmp/server.pat.size || rm -f -- \"$size_tmp\"")
	L("\t\t\tfi")
	L("\t\t\ttried=no")
	L("\t\t\twhile :; do")
	L("\t\t\t\treply=\"$(/usr/quor/bin/quorwebapi --exec api=QUOR.Core.Upgrade method=status version=1)\"")
	L("\t\t\t\tif printf '%s' \"$reply\" | grep -q '\"allow_upgrade\": *true'; then")
	L("\t\t\t\t\tif out=\"$(/usr/quor/sbin/quorupgrade --check-pat \"$patch_path\" 2>&1)\"; then")
	L("\t\t\t\t\t\terr=0")
	L("\t\t\t\t\telse")
	L("\t\t\t\t\t\tlog \"check patch failed\"")
	L("\t\t\t\t\t\tlog \"$out\"")
	L("\t\t\t\t\t\terr_msg=\"$out\"")
	L("\t\t\t\t\t\terr=3")
	L("\t\t\t\t\tfi")
	L("\t\t\t\telse")
	L("\t\t\t\t\tlog \"$reply\"")
	L("\t\t\t\t\terr_msg=\"$reply\"")
	L("\t\t\t\t\tif printf '%s' \"$reply\" | grep -q 'no enough volume space'; then")
	L("\t\t\t\t\t\tlog \"$(df -h)\"")
	L("\t\t\t\t\t\terr=2")
	L("\t\t\t\t\telse")
	L("\t\t\t\t\t\terr=1")
	L("\t\t\t\t\tfi")
	L("\t\t\t\tfi")
	L("\t\t\t\tif [ \"$err\" = 0 ] || [ \"$tried\" = yes ]; then break; fi")
	L("\t\t\t\ttried=yes")
	L("\t\t\t\tlog \"move patch and try again\"")
	L("\t\t\t\tmoved=\"/run/$(basename -- \"$patch_path\")\"")
	L("\t\t\t\tmv -f -- \"$patch_path\" \"$moved\" || break")
	L("\t\t\t\tpatch_path=\"$moved\"")
	L("\t\t\tdone")
	L("\t\t\trm -f /tmp/server.pat.size")
	L("\t\t\tif [ \"$err\" != 0 ]; then")
	L("\t\t\t\tlog \"check-pat failed: $err_msg\"")
	L("\t\t\t\tlog \"$(df -h)\"")
	L("\t\t\t\trm -f -- \"$patch_path\"")
	L("\t\t\tfi")
	L("\t\tfi")
	L("\t\tprintf '%s' \"$err\" >> \"$resp_tmp\"")
	L("\t\tchmod 0644 \"$resp_tmp\"")
	L("\t\tmv -f -T -- \"$resp_tmp\" \"$resp_file\" || rm -f -- \"$resp_tmp\"")
	L("\t\tcrm_node --node=\"$REMOTE_HOST\" --mesg=\"-fIlE-:$resp_file\"")
	L("\t\trm -f -- \"$resp_file\" \"$msg_file\"")
	L("\t) &")
	"\t;;";

// The passive node starts its own upgrade. A package version without "-" has
// no build number. The value cache lies in /tmp: it counts only as root's own
// regular file that others cannot write, nor a group other than root's (no
// link, no FIFO to hang on); one that is there but refused is logged.
constexpr const char kStartCase[] =
	"/^[[:blank:]]*\"START   \")/i "
	L("\"START   \")")
	L("\tlog \"[upg start for passive_zms]\"")
	L("\t(")
	L("\t\t/sbin/initctl stop pkg-quorha-upgrade-passive-prestart")
	L("\t\tpkg_version=\"$(grep -m 1 '^version=' /var/packages/Pairguard/INFO | cut -d= -f2- | tr -d '\"')\"")
	L("\t\tpkg_build=\"$(printf '%s' \"$pkg_version\" | cut -s -d- -f2)\"")
	L("\t\tcase \"$pkg_build\" in ''|*[!0-9]*) pkg_build=0 ;; esac")
	L("\t\tif [ \"$pkg_build\" -gt 556 ]; then")
	L("\t\t\t\"$HA_BIN\" --upg-start-passive")
	L("\t\telse")
	L("\t\t\tlog \"upgrade passive by modified ais\"")
	L("\t\t\techo \"role=passive\" > /var/lib/ha/ha.upg")
	L("\t\t\thybrid=")
	L("\t\t\tconf_owner=\"$(stat -c '%u %g %a' /tmp/.ha.conf 2>/dev/null)\"")
	L("\t\t\tconf_gid=\"${conf_owner#* }\"; conf_mode=\"${conf_gid#* }\"; conf_gid=\"${conf_gid%% *}\"")
	L("\t\t\tif [ -f /tmp/.ha.conf ] && [ ! -L /tmp/.ha.conf ] && [ \"${conf_owner%% *}\" = 0 ] && [ \"$((0$conf_mode & 002))\" = 0 ] &&")
	L("\t\t\t   { [ \"$conf_gid\" = 0 ] || [ \"$((0$conf_mode & 020))\" = 0 ]; }; then")
	L("\t\t\t\thybrid=\"$(grep -m 1 '^is_hybrid=' /tmp/.ha.conf | cut -d= -f2- | tr -d '\"')\"")
	L("\t\t\telif [ -e /tmp/.ha.conf ] || [ -L /tmp/.ha.conf ]; then")
	L("\t\t\t\tlog \"/tmp/.ha.conf is not root's own file, taken as not hybrid\"")
	L("\t\t\tfi")
	L("\t\t\tif [ \"$hybrid\" = \"true\" ]; then patch_path=\"/upd@te_passv.pat\"; else patch_path=\"/user@example.com\"; fi")
	L("\t\t\tversion=\"$(grep -m 1 '^productversion=' /etc.defaults/VERSION | cut -d= -f2- | tr -d '\"')\"")
	L("\t\t\tif [ \"$version\" = \"6.2\" ]; then rm -f /var/lib/ha/upg.passive.constraint; fi")
	L("\t\t\tif [ -f \"$patch_path\" ]; then")
	L("\t\t\t\t\"$HA_BIN\" --upg-start-passive")
	L("\t\t\telif ! /usr/quor/sbin/quorupgrade --patch \"/run$patch_path\"; then")
	L("\t\t\t\tlog \"fail to quorupgrade --patch $patch_path\"")
	L("\t\t\t\t\"$HA_BIN\" --unbind-local")
	L("\t\t\tfi")
	L("\t\tfi")
	L("\t) &")
	"\t;;";

// The passive node clears its busy flag until it is back online after the upgrade.
constexpr const char kPreUpgradeCase[] =
	"/^[[:blank:]]*\"STRUCT  \")/i "
	L("\"UPDT_PRE\")")
	L("\tlog \"[UPDT_PRE]\"")
	L("\t(")
	L("\t\tlocal_name=\"$(\"$HA_PREFIX/sbin/quorha\" --local-name)\"")
	L("\t\twhile :; do")
	L("\t\t\tif [ -e /user@example.com ] || [ -e /upd@te_passv.pat ]; then")
	L("\t\t\t\tif crm_mon -1 | grep -F -e \"$local_name\" | grep -q -F standby; then break; fi")
	L("\t\t\tfi")
	L("\t\t\tsleep 1")
	L("\t\tdone")
	L("\t\tsecond=0")
	L("\t\twhile :; do")
	L("\t\t\tif [ -e /tmp/ha/ha_remote_busy ]; then rm -f /tmp/ha/ha_remote_busy; fi")
	L("\t\t\tsecond=\"$((second + 1))\"")
	L("\t\t\tif [ \"$((second % 10))\" = 0 ] && crm_mon -1 | grep -F -e \"$local_name\" | grep -q -F Online; then break; fi")
	L("\t\t\tsleep 1")
	L("\t\tdone")
	L("\t) &")
	"\t;;";

#undef L

struct Variant {
	bool package; // the cluster comes from the installed cluster package
	const char *tool;
	const char *handler;
	const char *passwordOption;
	const char *const *scripts; // ends with nullptr
};

constexpr const char *kPackageScripts[] = {kPatchCheckCase, kStartCase, nullptr};
constexpr const char *kBuiltinScripts[] = {kPreUpgradeCase, nullptr};

constexpr Variant kPackage = {
	true,
	"/var/packages/Pairguard/target/sbin/quorha",
	"/var/packages/Pairguard/target/sbin/handle_ais.sh",
	"--password-file=/var/packages/Pairguard/etc/confsync/rsync.pw",
	kPackageScripts,
};

constexpr Variant kBuiltin = {
	false,
	"/usr/quor/quorha/sbin/quorha",
	"/usr/quor/quorha/sbin/handle_ais.sh",
	"--password-file=/usr/quor/quorha/etc/confsync/rsync.pw",
	kBuiltinScripts,
};

// The cluster tool's answer to option: its first word, or its first line with
// one line end dropped. False when there is no answer, or none in time.
bool ToolWord(const char *tool, const char *option, char *out, int size)
{
	const char *argv[] = {tool, option, nullptr};
	return UPDTHAReadChild(argv, UPDT_HA_TOOL_SECONDS, UPDT_HA_READ_WORD, out, size) == 1;
}

bool ToolLine(const char *tool, const char *option, char *out, int size)
{
	const char *argv[] = {tool, option, nullptr};
	if (UPDTHAReadChild(argv, UPDT_HA_TOOL_SECONDS, UPDT_HA_READ_LINE, out, size) != 1)
		return false;
	size_t n = strlen(out);
	if (n && out[n - 1] == '\n') {
		out[--n] = '\0';
		if (n && out[n - 1] == '\r')
			out[--n] = '\0';
	}
	return n > 0;
}

// How a child ended, for the log line that names it.
struct ChildEnd {
	char text[40];
	explicit ChildEnd(int ret)
	{
		if (ret == UPDT_HA_CHILD_EXPIRED)
			snprintf(text, sizeof(text), "did not end in time");
		else if (ret < 0)
			snprintf(text, sizeof(text), "did not run to its end");
		else
			snprintf(text, sizeof(text), "exited with %d", ret);
	}
};

// The lines a sed script inserts as they stand in the handler: the text after
// its "i " command, each backslash and n a line end, and one at the end.
std::string InsertedLines(const char *script)
{
	std::string lines;
	const char *text = strstr(script, ")/i ");
	for (text += 4; *text; ++text) {
		if (text[0] == '\\' && text[1] == 'n') {
			lines += '\n';
			++text;
		} else {
			lines += *text;
		}
	}
	return lines + '\n';
}

// The handler copy as it stands, or false when it cannot be read.
bool ReadHandler(std::string *text)
{
	qlibc::UniqueFd dir(QLIBCTrustDirOpenAt(AT_FDCWD, UPDT_HA_TMP_DIR));
	qlibc::UniqueFd fd(dir ? QLIBCTrustFileOpenAt(dir.get(), strrchr(kHandler, '/') + 1, O_RDONLY, 0) : -1);
	if (!fd)
		return false;
	text->clear();
	char buf[4096];
	for (;;) {
		ssize_t got = read(fd.get(), buf, sizeof(buf));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 || text->size() > kHandlerMax)
			return false;
		if (got == 0)
			return true;
		text->append(buf, static_cast<size_t>(got));
	}
}

// sed exits 0 when its address matches no line: a handler whose anchor case
// is written another way comes out unchanged. Each inserted case must stand
// in the copy, as whole lines. Empty when they do, else what is wrong.
// What this cannot see: which case statement took them. Where the anchor line
// stands only in another case statement (a function's, say) and the dispatch
// writes it another way, the cases are there and the dispatch never meets them;
// telling the statements apart needs a shell parser, which the maker's handler
// has never called for.
std::string MissingCase(const Variant &v)
{
	std::string text;
	if (!ReadHandler(&text))
		return "the copy cannot be read";
	text.insert(0, 1, '\n');
	for (const char *const *script = v.scripts; *script; ++script) {
		std::string lines = InsertedLines(*script);
		if (text.find('\n' + lines) == std::string::npos)
			return "no " + lines.substr(0, lines.find('\n')) + " case inserted";
	}
	return std::string();
}

int PreparePassive(const Variant &v)
{
	if (HAIsRunning() != 1 || (access(kPackageInfo, F_OK) == 0) != v.package)
		return 0;
	// A role flag that is there but refused is no passive node: doing nothing
	// here would let the active node upgrade without its peer prepared.
	int role = UPDTHAActiveRole();
	if (role <= 0)
		return role;

	char status[64] = "";
	if (!ToolWord(v.tool, "--status", status, sizeof(status))) {
		QLOG(LOG_ERR, "Failed to get HA status");
		return -1;
	}
	if (strcmp(status, "healthy") != 0) {
		QLOG(LOG_ERR, "HA is not healthy(%s), skip run pre hook", status);
		return 0;
	}
	// Both go into the peer's command lines: only a plain host name or address passes.
	char remoteName[1024] = "";
	if (!ToolWord(v.tool, "--remote-name", remoteName, sizeof(remoteName)) || !UPDTHAIsPeerName(remoteName)) {
		QLOG(LOG_ERR, "Failed to get remote host name");
		return -1;
	}
	char drbdIp[1024] = "";
	if (!ToolLine(v.tool, "--remote-drbdip", drbdIp, sizeof(drbdIp)) || !UPDTHAIsPeerAddress(drbdIp)) {
		QLOG(LOG_ERR, "Failed to get remote drbd ip");
		return -1;
	}

	// A handler left from an earlier run must never be pushed in place of a
	// failed copy.
	if (!UPDTHATrustedTmpDir() || (unlink(kHandler) != 0 && errno != ENOENT)) {
		QLOG(LOG_ERR, "Failed to recover file: %s", kHandler);
		return -1;
	}
	// cp and sed that fail (a full /tmp/ha) leave a cut handler, or one
	// without our cases: it must not reach the peer.
	const char *copy[] = {"/bin/cp", "-f", v.handler, kHandler, nullptr};
	int ret = UPDTHARunChild(copy, UPDT_HA_TOOL_SECONDS);
	if (ret != 0) {
		unlink(kHandler);
		QLOG(LOG_ERR, "Failed to recover file: %s, /bin/cp %s", kHandler, ChildEnd(ret).text);
		return -1;
	}
	if (v.package) {
		const char *webapi[] = {v.tool, "--send-webapi-to-remote", "QUOR.Core.Upgrade", "status", "1", nullptr};
		ret = UPDTHARunChild(webapi, UPDT_HA_TOOL_SECONDS);
		// A peer that does not answer in time is no peer to prepare.
		if (ret == UPDT_HA_CHILD_EXPIRED) {
			unlink(kHandler);
			QLOG(LOG_ERR, "Failed to send remote webapi");
			return -1;
		}
		if (ret < 0)
			QLOG(LOG_ERR, "Failed to send remote webapi, continue");
	}
	for (const char *const *script = v.scripts; *script; ++script) {
		const char *edit[] = {"/bin/sed", "-i", *script, kHandler, nullptr};
		ret = UPDTHARunChild(edit, UPDT_HA_TOOL_SECONDS);
		if (ret != 0) {
			unlink(kHandler);
			QLOG(LOG_ERR, "Failed to sed file: %s, /bin/sed %s", kHandler, ChildEnd(ret).text);
			return -1;
		}
	}
	std::string missing = MissingCase(v);
	if (!missing.empty()) {
		unlink(kHandler);
		QLOG(LOG_ERR, "Failed to sed file: %s, %s", kHandler, missing.c_str());
		return -1;
	}

	// rsync's own time-outs end a peer that stalls; the deadline ends anything else.
	char connect[32], io[32], target[1024];
	snprintf(connect, sizeof(connect), "--contimeout=%d", UPDT_HA_RSYNC_CONNECT_SECONDS);
	snprintf(io, sizeof(io), "--timeout=%d", UPDT_HA_RSYNC_IO_SECONDS);
	const char *push[] = {"/usr/bin/rsync", "--port=874", connect, io, "-ltsRcp", v.passwordOption, kHandler,
			      target, nullptr};
	if (snprintf(target, sizeof(target), "root@%s::quorha_root", drbdIp) >= static_cast<int>(sizeof(target)) ||
	    UPDTHARunChild(push, UPDT_HA_RSYNC_SECONDS) != 0) {
		QLOG(LOG_ERR, "Failed to sync the updated handle ais file to remote");
		return -1;
	}
	if (!v.package) {
		char node[1100];
		snprintf(node, sizeof(node), "--node=%s", remoteName);
		const char *tell[] = {"/bin/crm_node", node, "--mesg=UPDT_PRE", nullptr};
		ret = UPDTHARunChild(tell, UPDT_HA_TOOL_SECONDS);
		if (ret != 0) {
			QLOG(LOG_ERR, "Failed to send ais to remote, /bin/crm_node %s", ChildEnd(ret).text);
			return -1;
		}
	}
	return 0;
}

} // namespace

extern "C" {

int UPDTHAPreHookBuiltin(void)
{
	return PreparePassive(kBuiltin);
}

int UPDTHAPreHookPackage(void)
{
	return PreparePassive(kPackage);
}

int UPDTHACopyRemoteInfo(void)
{
	if (HAIsRunning() != 1)
		return 0;
	// The file lies in a temporary directory: only root's own copy is kept.
	const char *copy[] = {"/bin/cp", kRemoteInfo, "/var/lib/ha/info_hd.remote", nullptr};
	if (!UPDTHATrustedTmpFile(kRemoteInfo) || UPDTHARunChild(copy, UPDT_HA_TOOL_SECONDS) != 0)
		QLOG(LOG_ERR, "Failed to copy /tmp/ha/info_hd.remote");
	return 0;
}

} // extern "C"
