// The peer message channel of the cluster hooks: messages go out through the
// cluster manager's node-message command, answers come back as files in the
// cluster's scratch directory.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/trust.h"
#include "quorha/ha_host.h"
#include "quorha/ha_running.h"
#include "raii.h"
#include "updater_cluster_internal.h"

namespace {

constexpr const char *kPackageInfo = "/var/packages/Pairguard/INFO";
constexpr size_t kBlock = 1024;
constexpr int kAnswerTests = 42;
constexpr useconds_t kAnswerPause = 250 * 1000;
// A web-API reply is a small JSON document; anything bigger is not one.
constexpr off_t kAnswerMax = 64 * 1024;

bool PackageInstalled()
{
	return access(kPackageInfo, F_OK) == 0;
}

// Drops one "\n" or "\r\n" at the end of text.
void DropLineEnd(char *text)
{
	size_t n = strlen(text);
	if (n && text[n - 1] == '\n') {
		text[--n] = '\0';
		if (n && text[n - 1] == '\r')
			text[--n] = '\0';
	}
}

struct JsonPut {
	void operator()(json_object *obj) const { json_object_put(obj); }
};

bool ReportsSuccess(const char *text)
{
	std::unique_ptr<json_object, JsonPut> root(json_tokener_parse(text));
	json_object *member = nullptr;
	return root && json_object_is_type(root.get(), json_type_object) &&
	       json_object_object_get_ex(root.get(), "success", &member) &&
	       json_object_is_type(member, json_type_boolean) && json_object_get_boolean(member);
}

} // namespace

extern "C" {

int UPDTHATakeAnswer(const char *path)
{
	if (!path)
		return 0;
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(AT_FDCWD, path, O_RDONLY, 0));
	if (!fd) {
		if (errno == EPERM) {
			// Planted, not the peer's answer: it goes.
			unlink(path);
			QLOG(LOG_ERR, "WebAPI failure: %s", path);
		} else {
			QLOG(LOG_ERR, "Can't open remote response file: %s", path);
		}
		return 0;
	}
	struct stat st;
	if (fstat(fd.get(), &st) != 0 || st.st_size > kAnswerMax) {
		unlink(path);
		QLOG(LOG_ERR, "WebAPI failure: %s", path);
		return 0;
	}
	qlibc::UniqueFile fp(fdopen(fd.get(), "r"));
	if (!fp) {
		QLOG(LOG_ERR, "Can't open remote response file: %s", path);
		return 0;
	}
	fd.release();
	char *text = nullptr;
	int len = UPDTReadAllFromPipe(fp.get(), &text);
	qlibc::UniqueMalloc<char> owner(text);
	fp.reset();
	unlink(path);
	if (len == 0) {
		QLOG(LOG_ERR, "Can't read remote response: %s", path);
		return 0;
	}
	if (len - 1 > kAnswerMax || !ReportsSuccess(text)) {
		QLOG(LOG_ERR, "WebAPI failure: %s", path);
		return 0;
	}
	return 1;
}

int UPDTHATrustedTmpDir(void)
{
	bool made = false;
	qlibc::UniqueFd dir(QLIBCTrustDirOpenAt(AT_FDCWD, UPDT_HA_TMP_DIR));
	if (!dir && errno == ENOENT) {
		if (mkdir(UPDT_HA_TMP_DIR, 0755) != 0 && errno != EEXIST)
			return 0;
		made = true;
		dir.reset(QLIBCTrustDirOpenAt(AT_FDCWD, UPDT_HA_TMP_DIR));
	}
	if (!dir)
		return 0;
	// Made here: 0755 whatever the umask.
	if (made)
		fchmod(dir.get(), 0755);
	return 1;
}

int UPDTHATrustedTmpFile(const char *path)
{
	// Only root can change names inside a trusted directory: the file checked
	// here is the one a later use by name finds.
	const char *name = path ? strrchr(path, '/') : nullptr;
	if (!name || static_cast<size_t>(name - path) != strlen(UPDT_HA_TMP_DIR) ||
	    strncmp(path, UPDT_HA_TMP_DIR, strlen(UPDT_HA_TMP_DIR)) != 0)
		return 0;
	qlibc::UniqueFd dir(QLIBCTrustDirOpenAt(AT_FDCWD, UPDT_HA_TMP_DIR));
	if (!dir)
		return 0;
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(dir.get(), name + 1, O_RDONLY, 0));
	return fd ? 1 : 0;
}

int UPDTHAIsPeerName(const char *name)
{
	// The cluster library's own rule: a name it hands out passes here too.
	return HAHostNameValid(name);
}

int UPDTHAIsPeerAddress(const char *text)
{
	struct in_addr addr;
	if (!text)
		return 0;
	return inet_pton(AF_INET, text, &addr) == 1 || UPDTHAIsPeerName(text) ? 1 : 0;
}

int UPDTReadAllFromPipe(FILE *stream, char **text)
{
	if (!stream || !text || *text) {
		QLOG(LOG_ERR, "Bad parameters");
		return 0;
	}
	size_t cap = kBlock;
	char *buf = static_cast<char *>(calloc(1, cap));
	if (!buf) {
		QLOG(LOG_ERR, "Can't calloc: %m");
		return 0;
	}
	size_t used = 0;
	for (;;) {
		size_t got = fread(buf + used, 1, kBlock, stream);
		used += got;
		if (got == kBlock) {
			char *grown = static_cast<char *>(realloc(buf, cap + kBlock));
			if (!grown) {
				QLOG(LOG_ERR, "Can't realloc: %m");
				free(buf);
				return 0;
			}
			buf = grown;
			cap += kBlock;
			continue;
		}
		if (ferror(stream)) {
			QLOG(LOG_ERR, "Can't read from pipe: %m");
			free(buf);
			return 0;
		}
		break;
	}
	buf[used] = '\0';
	char *fit = static_cast<char *>(realloc(buf, used + 1));
	if (!fit) {
		QLOG(LOG_ERR, "Can't realloc: %m");
		free(buf);
		return 0;
	}
	*text = fit;
	return static_cast<int>(used + 1);
}

int UPDTFormatMessage(char *buf, size_t size, const char *format, ...)
{
	(void)size; // the message buffer has one size
	if (!buf || !format)
		return -1;
	va_list ap;
	va_start(ap, format);
	int n = vsnprintf(buf, UPDT_PEER_MESSAGE_SIZE, format, ap);
	va_end(ap);
	return n < 0 || n >= UPDT_PEER_MESSAGE_SIZE ? -1 : n;
}

int UPDTHARemoteWebAPI(int enable)
{
	bool package = PackageInstalled();
	const char *tool = package ? "/usr/local/bin/quorha" : "/usr/quor/quorha/sbin/quorha";
	const char *crmNode = package ? "/usr/local/bin/crm_node" : "/usr/bin/crm_node";

	// Neither the cluster tool nor the node-message command may hold the run
	// for ever: each has its deadline.
	char name[1024] = "";
	const char *ask[] = {tool, "--remote-name", nullptr};
	bool got = UPDTHAReadChild(ask, UPDT_HA_TOOL_SECONDS, UPDT_HA_READ_LINE, name, sizeof(name)) == 1 &&
		   name[0] != '\n' && name[0] != '\r';
	if (got) {
		DropLineEnd(name);
		// The name becomes an argument of the cluster manager's command.
		got = UPDTHAIsPeerName(name);
	}
	if (!got) {
		QLOG(LOG_ERR, "Failed to get remote host name");
		QLOG(LOG_ERR, "Failed to get remote hostname");
		return 0;
	}

	char message[UPDT_PEER_MESSAGE_SIZE];
	if (UPDTFormatMessage(message, sizeof(message),
			      "API_REQ %8d--exec api=QUOR.Core.Hardware.SpectreMeltdown method=set version=1 "
			      "enable_spectre_meltdown_mitigation=%s",
			      static_cast<int>(getpid()), enable ? "true" : "false") < 0) {
		QLOG(LOG_ERR, "Buffer too small");
		return 0;
	}
	char answer[UPDT_PEER_MESSAGE_SIZE];
	if (UPDTFormatMessage(answer, sizeof(answer), UPDT_WEBAPI_RETURN_FORMAT, static_cast<int>(getpid())) < 0) {
		QLOG(LOG_ERR, "Buffer too small");
		return 0;
	}
	// An answer left from an earlier run with this pid must not pass for the peer's.
	if (!UPDTHATrustedTmpDir() || (unlink(answer) != 0 && errno != ENOENT)) {
		QLOG(LOG_ERR, "Can't open remote response file: %s", answer);
		return 0;
	}
	const char *send[] = {crmNode, "--node", name, "--mesg", message, nullptr};
	if (UPDTHARunChild(send, UPDT_HA_TOOL_SECONDS) < 0) {
		QLOG(LOG_ERR, "Command failure");
		return 0;
	}
	struct stat st;
	for (int i = 0; i < kAnswerTests; ++i) {
		if (i)
			usleep(kAnswerPause);
		if (lstat(answer, &st) == 0)
			return UPDTHATakeAnswer(answer);
	}
	QLOG(LOG_ERR, "No response: %s", answer);
	return 0;
}

int UPDTHAActiveRole(void)
{
	// Only an absent role flag means passive: a refused one cannot be told.
	int role = HARoleActiveState();
	if (role < 0)
		QLOG(LOG_ERR, "Failed to tell whether this node is active");
	return role;
}

} // extern "C"
