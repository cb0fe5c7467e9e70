#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "quorhw/disk.h"
#include "raii.h"
#include "updater.h"
#include "updater_boot_internal.h"
#include "updater_chain_internal.h"
#include "updater_exec_internal.h"
#include "updater_flash_internal.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"

namespace {

constexpr int kPathLen = 4096;
constexpr int kSysDevLen = 32;
// The identity, the patch directory and a few lines of state, each with a path.
constexpr size_t kChangeMax = kUpdtIdentityMax + 12 * kPathLen;
constexpr std::string_view kTokenKey = "token=";
constexpr std::string_view kDirKey = "dir=";
constexpr std::string_view kDirIdKey = "dirid=";
// The command of the change's last run, for a refusal to name.
constexpr std::string_view kCommandKey = "command=";
// A record that lists what its change made: "state=KIND WHERE" lines follow.
// A record without this line was written before records listed anything.
constexpr std::string_view kListsLine = "lists=state\n";
constexpr std::string_view kStateKey = "state=";

// In another patch directory dir, else in the kept one.
bool ChainPath(char *out, size_t size, const char *suffix = "", const char *dir = nullptr)
{
	return UPDTFormat(out, size, "%s/%s%s", dir ? dir : UPDTPatchDir(), UPDT_CHAIN_FILE, suffix);
}

bool SetToken(std::string *token, std::string_view text)
{
	try {
		token->assign(text.substr(0, kUpdtChainTokenLen));
	} catch (const std::bad_alloc &) {
		return false;
	}
	return true;
}

// The token a patch directory's chain file holds; false when there is none
// or it cannot be read.
bool ReadChainFile(const char *dir, std::string *token)
{
	char path[kPathLen];
	if (!ChainPath(path, sizeof(path), "", dir))
		return false;
	qlibc::UniqueFd in(UPDTOpenRegular(path, true));
	char text[kUpdtChainTokenLen + 1];
	return in && UPDTReadAll(in.get(), text, sizeof(text)) == static_cast<ssize_t>(kUpdtChainTokenLen) &&
	       SetToken(token, std::string_view(text, kUpdtChainTokenLen));
}

// Which directory a patch directory is: its device and inode, so that a copy
// of it (which copies its chain file too) is not taken for it.
bool DirId(const char *dir, char *out, size_t size)
{
	struct stat st;
	return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
	       UPDTFormat(out, size, "%llu:%llu", static_cast<unsigned long long>(st.st_dev),
			  static_cast<unsigned long long>(st.st_ino));
}

// ---------------------------------------------------------------------------
// The unit's record of the change in progress. The flash, the boot partition
// and a volume's upgrade set are one per unit, whatever patch directory or
// volume a run is started with: one record, on the installed system's root,
// says which chain of runs is changing them. Every run reads it before it
// writes anything; only that chain's runs go on while it stands.

// Where the record is kept: the running root, or in a network install the
// disk's root, mounted for each use.
enum class Place { Unread, None, Root };

struct Change {
	Place place = Place::Unread;
	bool present = false; // a record stands
	bool ever = false;    // the unit has kept records: a chain file no record names has ended
	std::string text;     // the record as read
	std::string token, dir, dirId;
	bool lists = false;   // it lists what the change made
};
Change gChange;

// A change this run is to take over (see UPDTChangeTakeOverPending): judged
// as the run began, bound to this directory only once the run may write.
struct TakeOver {
	bool pending = false;
	std::string token, was;
};
TakeOver gTakeOver;

const char *ChangeRoot()
{
	return gIsNetworkInstall ? UPDT_ROOT_MOUNT_POINT : "";
}

bool ChangeDirPath(char *out, size_t size)
{
	return UPDTFormat(out, size, "%s/%s", ChangeRoot(), UPDT_CHANGE_DIR);
}

bool ChangePath(char *out, size_t size, const char *suffix = "")
{
	return UPDTFormat(out, size, "%s/%s/%s%s", ChangeRoot(), UPDT_CHANGE_DIR, UPDT_CHANGE_FILE, suffix);
}

// In a network install the disk's root is mounted while the record is used.
struct RootMount {
	bool ok = true;
	bool mounted = false;
	RootMount()
	{
		if (!gIsNetworkInstall)
			return;
		char device[kSysDevLen] = "";
		QUORDiskSysDevicePathGet(device, sizeof(device));
		ok = mounted = UPDTMountRootPartition(device) == 0;
	}
	~RootMount()
	{
		if (mounted)
			UPDTUmount(UPDT_ROOT_MOUNT_POINT);
	}
	RootMount(const RootMount &) = delete;
	RootMount &operator=(const RootMount &) = delete;
};

// This run's command: the program in the patch directory and its options.
std::string RunCommand()
{
	std::string command;
	UPDTAppendShellWord(&command, std::string(gszUpdaterDir) + "/" + program_invocation_short_name);
	if (gszRunOptions[0])
		command.append(" ").append(gszRunOptions);
	return command;
}

// text with this run's command as its change's last: the one command line,
// after the patch directory's. May throw std::bad_alloc.
std::string WithRunCommand(std::string_view text)
{
	std::string out;
	for (size_t at = 0; at < text.size();) {
		const size_t nl = text.find('\n', at);
		const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
		const std::string_view line = text.substr(at, end - at);
		at = end;
		if (line.substr(0, kCommandKey.size()) == kCommandKey)
			continue;
		out += line;
		if (line.substr(0, kDirIdKey.size()) == kDirIdKey)
			out += std::string(kCommandKey) + RunCommand() + "\n";
	}
	return out;
}

// The "state=KIND WHERE" lines of a record, in the order written.
std::vector<std::pair<std::string, std::string>> States(std::string_view text)
{
	std::vector<std::pair<std::string, std::string>> states;
	for (size_t at = 0; at < text.size();) {
		size_t nl = text.find('\n', at);
		if (nl == std::string_view::npos)
			break;
		std::string_view line = text.substr(at, nl - at);
		at = nl + 1;
		if (line.substr(0, kStateKey.size()) != kStateKey)
			continue;
		line.remove_prefix(kStateKey.size());
		size_t blank = line.find(' ');
		if (blank == std::string_view::npos || blank == 0 || blank + 1 >= line.size())
			continue;
		states.emplace_back(line.substr(0, blank), line.substr(blank + 1));
	}
	return states;
}

// The devices whose last flash line says a run keeping no copy began to
// write them, in the order first listed.
std::vector<std::string> HalfWritten(std::string_view text)
{
	std::vector<std::string> devices;
	for (const auto &[kind, where] : States(text)) {
		const bool writing = kind == UPDT_STATE_FLASH_WRITE;
		if (!writing && kind != UPDT_STATE_FLASH_WHOLE)
			continue;
		const auto at = std::find(devices.begin(), devices.end(), where);
		if (writing && at == devices.end())
			devices.push_back(where);
		else if (!writing && at != devices.end())
			devices.erase(at);
	}
	return devices;
}

// Whether the record's last line on the flash set at where says it was
// removed.
bool FlashSetRemoved(std::string_view text, std::string_view where)
{
	bool removed = false;
	for (const auto &[kind, at] : States(text))
		if (at == where && (kind == UPDT_STATE_FLASH_SET || kind == UPDT_STATE_FLASH_SET_REMOVED))
			removed = kind == UPDT_STATE_FLASH_SET_REMOVED;
	return removed;
}

// The record's directory, made root's own when missing; -1 when it cannot be
// used (not root's own, or not a directory).
int OpenChangeDir(bool make)
{
	char path[kPathLen], parent[kPathLen];
	if (!ChangeDirPath(path, sizeof(path)) || !UPDTFormat(parent, sizeof(parent), "%s/etc", ChangeRoot()))
		return -1;
	if (make && ((mkdir(parent, 0755) != 0 && errno != EEXIST) || (mkdir(path, 0700) != 0 && errno != EEXIST)))
		return -1;
	qlibc::UniqueFd dir(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	struct stat st;
	if (!dir || fstat(dir.get(), &st) != 0)
		return -1;
	if (st.st_uid != 0 || (st.st_mode & 022)) {
		QLOG(LOG_ERR, "%s is not root's own directory, it is not used", path);
		errno = EPERM;
		return -1;
	}
	return dir.release();
}

// Reads the record into gChange; false when it is there but cannot be read.
bool ReadChange()
{
	gChange.present = false;
	gChange.text.clear();
	qlibc::UniqueFd dir(OpenChangeDir(false));
	if (!dir) {
		gChange.ever = false;
		return errno == ENOENT;
	}
	gChange.ever = true;
	qlibc::UniqueFd in(openat(dir.get(), UPDT_CHANGE_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	if (!in)
		return errno == ENOENT;
	struct stat st;
	static char text[kChangeMax + 1];
	ssize_t n = fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode) ? UPDTReadAll(in.get(), text, sizeof(text)) : -1;
	if (n <= 0 || static_cast<size_t>(n) > kChangeMax)
		return false;
	try {
		gChange.text.assign(text, static_cast<size_t>(n));
		std::string_view t(gChange.text), token, dir, dirId;
		UPDTRecordValue(t, kTokenKey, &token);
		UPDTRecordValue(t, kDirKey, &dir);
		UPDTRecordValue(t, kDirIdKey, &dirId);
		gChange.token = token;
		gChange.dir = dir;
		gChange.dirId = dirId;
		gChange.lists = UPDTHasLine(t, kListsLine);
	} catch (const std::bad_alloc &) {
		return false;
	}
	if (gChange.token.size() != kUpdtChainTokenLen || gChange.dir.empty() || gChange.dirId.empty())
		return false;
	gChange.present = true;
	return true;
}

// Reads the record (in a network install once per run: the disk's root is
// mounted for it); false when it stands but cannot be read.
bool LoadChange()
{
	if (gChange.place != Place::Unread && gIsNetworkInstall)
		return true;
	RootMount root;
	if (!root.ok) {
		QLOG(LOG_ERR, "the disk's root cannot be mounted: no record of the change in progress is kept");
		gChange.place = Place::None;
		return true;
	}
	gChange.place = Place::Root;
	return ReadChange();
}

// Puts text in place of the record: a new file, synced, renamed over it, and
// its directory synced.
bool StoreChange(const std::string &text)
{
	RootMount root;
	qlibc::UniqueFd dir(root.ok ? OpenChangeDir(true) : -1);
	const char *freshName = UPDT_CHANGE_FILE ".new";
	if (!dir || (unlinkat(dir.get(), freshName, 0) != 0 && errno != ENOENT))
		return false;
	qlibc::UniqueFd out(openat(dir.get(), freshName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	if (!out || !UPDTWriteAll(out.get(), text.data(), text.size()) || fsync(out.get()) != 0 ||
	    close(out.release()) != 0 || renameat(dir.get(), freshName, dir.get(), UPDT_CHANGE_FILE) != 0 ||
	    fsync(dir.get()) != 0)
		return false;
	char parent[kPathLen];
	if (UPDTFormat(parent, sizeof(parent), "%s/etc", ChangeRoot()))
		UPDTSyncPath(parent);
	return true;
}

// Replaces the record, synced with its directory: the change of token, made
// by the runs of this patch directory, which has made nothing yet.
bool WriteChange(const std::string &token)
{
	char id[64], identity[kUpdtIdentityMax];
	if (!DirId(UPDTPatchDir(), id, sizeof(id)) || UPDTIdentityRecord("change", identity, sizeof(identity)) != 0)
		return false;
	std::string text;
	try {
		text = std::string(identity) + std::string(kTokenKey) + token + "\n" + std::string(kDirKey) +
		       gszUpdaterDir + "\n" + std::string(kDirIdKey) + id + "\n" + std::string(kCommandKey) +
		       RunCommand() + "\n" + std::string(kListsLine);
	} catch (const std::bad_alloc &) {
		return false;
	}
	if (!StoreChange(text))
		return false;
	gChange.present = true;
	gChange.ever = true;
	gChange.lists = true;
	gChange.token = token;
	gChange.dir = gszUpdaterDir;
	gChange.dirId = id;
	gChange.text = std::move(text);
	return true;
}

// Removes the record in one durable step.
bool RemoveChange()
{
	RootMount root;
	qlibc::UniqueFd dir(root.ok ? OpenChangeDir(false) : -1);
	if (!dir)
		return errno == ENOENT;
	if (unlinkat(dir.get(), UPDT_CHANGE_FILE, 0) != 0 && errno != ENOENT)
		return false;
	if (fsync(dir.get()) != 0)
		return false;
	gChange.present = false;
	return true;
}

// Whether the record names this patch directory's chain, token.
bool NamesThisDir(const std::string &token)
{
	char id[64];
	return gChange.present && gChange.token == token && DirId(UPDTPatchDir(), id, sizeof(id)) && gChange.dirId == id;
}

// Whether the state of kind at where, made by the chain token (started in the
// patch directory dir, which is there to look in when inDir), is still there:
// the record, else its owner tells. 1 yes, 0 no, -1 no one can tell (a kind
// this updater does not know included).
int StateLeft(const std::string &kind, const std::string &where, const std::string &dir, const std::string &token,
	      bool inDir)
{
	if (kind == UPDT_STATE_FLASH_SET) {
		if (FlashSetRemoved(gChange.text, where))
			return 0;
		return where == dir && inDir ? UPDTFlashSetLeft(where.c_str()) : -1;
	}
	if (kind == UPDT_STATE_FLASH_SET_REMOVED)
		return 0;
	if (kind == UPDT_STATE_BOOT_IMAGES)
		return UPDTBootSetLeft(where.c_str(), token);
	if (kind == UPDT_STATE_BOOT_LOADER)
		return UPDTBootLoaderCopyLeft(where.c_str());
	if (kind == UPDT_STATE_UPGRADE_FILES)
		return UPDTUpgradeFilesLeft(where.c_str(), token);
	// Judged by their last lines (see ChainHasState), or with their flash set.
	if (kind == UPDT_STATE_FLASH_WRITE || kind == UPDT_STATE_FLASH_WHOLE || kind == UPDT_STATE_FLASH_COPIED ||
	    kind == UPDT_STATE_FLASH_SET_LOST)
		return 0;
	return -1;
}

// Whether the chain token of the patch directory dir still has state. A
// record that lists what the change made is judged by that list alone; one
// written before records listed anything by what the directory's notes
// point at. 1 yes, 0 none is left (its runs rolled everything back), -1 no
// one can tell.
int ChainHasState(const std::string &dir, const std::string &token, bool inDir) try {
	if (gChange.lists) {
		// A partition half written with no copy stands until a run writes it.
		if (!HalfWritten(gChange.text).empty())
			return 1;
		int left = 0;
		for (const auto &[kind, where] : States(gChange.text)) {
			const int r = StateLeft(kind, where, dir, token, inDir);
			if (r > 0)
				return 1;
			if (r < 0)
				left = -1;
		}
		return left;
	}
	if (!inDir)
		return -1;
	int r = UPDTFlashSetLeft(dir.c_str());
	if (r != 0)
		return r;
	std::string volume;
	r = UPDTBootSetNoted(dir.c_str(), &volume);
	if (r < 0)
		return -1;
	if (r > 0) {
		r = UPDTBootSetLeft(volume.c_str(), token);
		if (r != 0)
			return 1;
		if (UPDTBootLoaderCopyLeft(volume.c_str()) != 0)
			return 1;
	}
	r = UPDTUpgradeFilesNoted(dir.c_str(), &volume);
	if (r < 0)
		return -1;
	return r > 0 && UPDTUpgradeFilesLeft(volume.c_str(), token) != 0 ? 1 : 0;
} catch (const std::bad_alloc &) {
	return -1;
}

// Where the record's directory stands against the change it names.
enum class RecordedDir {
	Holds,	// the same directory, its chain file holds the token
	Ended,	// the same directory, its chain file gone: a run of it ended the chain
	Elsewhere, // its path no longer leads to it (renamed, moved, removed): no one can look there
};

RecordedDir JudgeRecordedDir()
{
	char id[64];
	if (!DirId(gChange.dir.c_str(), id, sizeof(id)) || gChange.dirId != id)
		return RecordedDir::Elsewhere;
	char path[kPathLen];
	struct stat st;
	std::string token;
	if (ReadChainFile(gChange.dir.c_str(), &token))
		return token == gChange.token ? RecordedDir::Holds : RecordedDir::Elsewhere;
	// The same directory without its chain file: the chain ended.
	if (ChainPath(path, sizeof(path), "", gChange.dir.c_str()) && lstat(path, &st) != 0 && errno == ENOENT)
		return RecordedDir::Ended;
	return RecordedDir::Elsewhere;
}

// Whether the change the record names still stands: something it made is
// left, or no one can tell. A directory the record's path no longer leads to
// proves nothing: what the change keeps there (its flash set) may be wherever
// the directory went, and only the record can say it is gone.
bool RecordedChainStands(RecordedDir recorded)
{
	switch (recorded) {
	case RecordedDir::Holds:
		return ChainHasState(gChange.dir, gChange.token, true) != 0;
	case RecordedDir::Ended:
		return false;
	case RecordedDir::Elsewhere:
		break;
	}
	return ChainHasState(gChange.dir, gChange.token, false) != 0;
}

// The kind of a flash-set line ("state=KIND WHERE\n") of the patch directory
// dir, which lives in that directory and follows it; null for any other line.
const char *FlashSetLineKind(std::string_view line, const std::string &dir)
{
	for (const char *kind : {UPDT_STATE_FLASH_SET, UPDT_STATE_FLASH_SET_REMOVED})
		if (line == std::string(kStateKey) + kind + " " + dir + "\n")
			return kind;
	return nullptr;
}

// Whether the record lists a flash set in dir that is still there.
bool ListsFlashSetIn(const std::string &dir)
{
	return UPDTHasLine(gChange.text, std::string(kStateKey) + UPDT_STATE_FLASH_SET " " + dir + "\n") &&
	       !FlashSetRemoved(gChange.text, dir);
}

// The record as read, naming this patch directory (id) as the change's; the
// flash set lines of the directory it named follow it when withFlashSet (the
// directory moved, its set inside). May throw std::bad_alloc.
std::string RecordHere(const char *id, bool withFlashSet)
{
	std::string text;
	for (size_t at = 0; at < gChange.text.size();) {
		const size_t nl = gChange.text.find('\n', at);
		const size_t end = nl == std::string::npos ? gChange.text.size() : nl + 1;
		std::string_view line(gChange.text.data() + at, end - at);
		at = end;
		const char *kind = withFlashSet ? FlashSetLineKind(line, gChange.dir) : nullptr;
		if (line.substr(0, kDirKey.size()) == kDirKey)
			text += std::string(kDirKey) + gszUpdaterDir + "\n";
		else if (line.substr(0, kDirIdKey.size()) == kDirIdKey)
			text += std::string(kDirIdKey) + id + "\n";
		else if (kind)
			text += std::string(kStateKey) + kind + " " + gszUpdaterDir + "\n";
		else
			text += line;
	}
	return WithRunCommand(text);
}

// This patch directory holds the change the record names, found by its token
// where the record's path no longer leads to the directory that started it
// (renamed, or moved to another volume): the record follows it, so that every
// run of the change, and what it lists in its directory, is found here from
// now on. A copy beside the original is not the change's directory, nor one
// without the flash set the record lists there (copied before the set was
// made): that one can only take the change over. 1 adopted, 0 not this
// directory's change, -1 the record cannot be rewritten.
int AdoptThisDir(RecordedDir recorded)
{
	std::string inDir;
	char id[64];
	if (!gChange.present || recorded != RecordedDir::Elsewhere || !ReadChainFile(UPDTPatchDir(), &inDir) ||
	    inDir != gChange.token || !DirId(UPDTPatchDir(), id, sizeof(id)) || gChange.dirId == id)
		return 0;
	if (ListsFlashSetIn(gChange.dir) && UPDTFlashSetLeft(UPDTPatchDir()) == 0)
		return 0;
	std::string text;
	try {
		const std::string was = gChange.dir;
		text = RecordHere(id, true);
		if (!StoreChange(text))
			return -1;
		QLOG(LOG_ERR, "the change of %s is found in %s by its token: its runs go on from %s", was.c_str(),
		     gszUpdaterDir, gszUpdaterDir);
		gChange.dir = gszUpdaterDir;
		gChange.dirId = id;
		gChange.text = std::move(text);
	} catch (const std::bad_alloc &) {
		return -1;
	}
	return 1;
}

// Puts token in this patch directory's chain file, synced with the directory.
bool WriteChainFile(const std::string &token)
{
	char path[kPathLen], next[kPathLen];
	if (token.size() != kUpdtChainTokenLen || !ChainPath(path, sizeof(path)) ||
	    !ChainPath(next, sizeof(next), ".new") || (unlink(next) != 0 && errno != ENOENT))
		return false;
	qlibc::UniqueFd out(open(next, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	return out && UPDTWriteAll(out.get(), token.data(), kUpdtChainTokenLen) && fsync(out.get()) == 0 &&
	       close(out.release()) == 0 && rename(next, path) == 0 && UPDTSyncPatchDir();
}

// The devices a copying run listed as written under the flash set in dir.
std::vector<std::string> CopiedDevices(const std::string &dir)
{
	std::vector<std::string> devices;
	if (!ListsFlashSetIn(dir))
		return devices;
	for (const auto &[kind, where] : States(gChange.text))
		if (kind == UPDT_STATE_FLASH_COPIED && std::find(devices.begin(), devices.end(), where) == devices.end())
			devices.push_back(where);
	return devices;
}

// The record names this run's command as the change's last (from
// UPDTChainTake, once the record is read): a refusal then tells the user what
// to run. Only advice: a record that cannot be rewritten is logged and the
// run goes on, and its next note fails it if the disk is at fault.
void KeepRunCommand()
{
	if (gChange.place != Place::Root || !gChange.present)
		return;
	try {
		std::string_view was;
		if (UPDTRecordValue(gChange.text, kCommandKey, &was) && was == RunCommand())
			return;
		std::string text = WithRunCommand(gChange.text);
		if (StoreChange(text))
			gChange.text = std::move(text);
		else
			QLOG(LOG_ERR, "fail to note this run's command in the record of the change in progress [%m]");
	} catch (const std::bad_alloc &) {
	}
}

// This directory's chain's record as read now; false when the record does
// not name it.
bool LoadOwnChange()
{
	std::string inDir;
	return ReadChainFile(UPDTPatchDir(), &inDir) && LoadChange() && gChange.place == Place::Root &&
	       NamesThisDir(inDir);
}

} // namespace

bool UPDTChainRead(std::string *token)
{
	std::string inDir;
	if (!ReadChainFile(UPDTPatchDir(), &inDir))
		return false;
	if (!LoadChange())
		return false;
	// Without a record the chain file alone tells: no place to keep one, or a
	// unit that never kept one (a chain an earlier updater left).
	if (gChange.place == Place::None || (!gChange.present && !gChange.ever))
		return SetToken(token, inDir);
	if (!NamesThisDir(inDir))
		return false;
	return SetToken(token, inDir);
}

bool UPDTChainFileHolds(const char *dir, std::string_view token)
{
	std::string inDir;
	return dir && token.size() == kUpdtChainTokenLen && ReadChainFile(dir, &inDir) && inDir == token;
}

bool UPDTChainStands(const char *dir, std::string_view token)
{
	if (!dir || token.size() != kUpdtChainTokenLen)
		return false;
	std::string inDir;
	if (!ReadChainFile(dir, &inDir) || inDir != token || !LoadChange())
		return false;
	if (gChange.place == Place::None || (!gChange.present && !gChange.ever))
		return true;
	char id[64];
	return gChange.present && gChange.token == inDir && DirId(dir, id, sizeof(id)) && gChange.dirId == id;
}

bool UPDTChangeMayRollBack(std::string_view token)
{
	if (!LoadChange())
		return true;
	if (gChange.place != Place::Root || (!gChange.present && !gChange.ever)) {
		std::string own;
		return UPDTChainRead(&own) && own == token;
	}
	if (!gChange.present || gChange.token != token)
		return false;
	if (!gChange.lists)
		return true;
	try {
		for (const auto &[kind, where] : States(gChange.text)) {
			if (kind == UPDT_STATE_FLASH_SET && !FlashSetRemoved(gChange.text, where))
				return true;
			if ((kind == UPDT_STATE_BOOT_IMAGES && UPDTBootSetLeft(where.c_str(), token) != 0) ||
			    (kind == UPDT_STATE_BOOT_LOADER && UPDTBootLoaderCopyLeft(where.c_str()) != 0))
				return true;
		}
	} catch (const std::bad_alloc &) {
		return true;
	}
	return false;
}

bool UPDTChainTake(std::string *token)
{
	if (UPDTChainRead(token)) {
		KeepRunCommand();
		return true;
	}
	unsigned char bytes[kUpdtChainTokenLen / 2];
	if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)))
		return false;
	char text[kUpdtChainTokenLen + 1];
	for (size_t i = 0; i < sizeof(bytes); ++i)
		snprintf(text + 2 * i, 3, "%02x", bytes[i]);
	std::string fresh;
	if (!SetToken(&fresh, std::string_view(text, kUpdtChainTokenLen)))
		return false;
	// The unit's record first: a chain file no record names never stands.
	if (!LoadChange())
		return false;
	if (gChange.place == Place::Root) {
		char id[64];
		const bool thisDir = DirId(UPDTPatchDir(), id, sizeof(id)) && gChange.dirId == id;
		if (gChange.present && !thisDir && RecordedChainStands(JudgeRecordedDir())) {
			QLOG(LOG_ERR, "a change of %s is in progress: no other chain is started", gChange.dir.c_str());
			errno = EBUSY;
			return false;
		}
		if (!WriteChange(fresh)) {
			QLOG(LOG_ERR, "fail to write the record of the change in progress [%m]");
			return false;
		}
	}
	if (!WriteChainFile(fresh))
		return false;
	*token = std::move(fresh);
	return true;
}

int UPDTChainJudge(std::string_view owner)
{
	std::string standing;
	if (UPDTChainRead(&standing))
		return !owner.empty() && owner == standing ? 1 : 0;
	char path[kPathLen];
	struct stat st;
	if (ChainPath(path, sizeof(path)) && lstat(path, &st) != 0 && errno == ENOENT)
		return 0;
	if (ReadChainFile(UPDTPatchDir(), &standing) && LoadChange())
		return 0; // a chain file no record names: ended
	QLOG(LOG_ERR, "%s/%s cannot be read", gszUpdaterDir, UPDT_CHAIN_FILE);
	return -1;
}

extern "C" int UPDTChangeBegin(void)
{
	gChange.place = Place::Unread;
	{
		// Every record of the run names the installed system as it is now:
		// in a network install the disk's, read while its root is mounted.
		RootMount root;
		UPDTIdentityTake(root.mounted ? UPDT_ROOT_MOUNT_POINT : gIsNetworkInstall ? nullptr : "/");
	}
	if (!LoadChange()) {
		char path[kPathLen];
		ChangePath(path, sizeof(path));
		QLOG(LOG_ERR, "the record of the change in progress [%s] cannot be read: nothing is changed", path);
		return UPDT_ERR_BACKUP;
	}
	if (gChange.place != Place::Root || !gChange.present)
		return UPDT_OK;
	std::string inDir;
	if (ReadChainFile(UPDTPatchDir(), &inDir) && NamesThisDir(inDir))
		return UPDT_OK;
	// What the record's path leads to, judged once for the run's start.
	const RecordedDir recorded = JudgeRecordedDir();
	const int adopted = AdoptThisDir(recorded);
	if (adopted != 0) {
		if (adopted > 0)
			return UPDT_OK;
		QLOG(LOG_ERR, "fail to note in the record of the change in progress that its runs go on from %s [%m]: "
			      "nothing is changed",
		     gszUpdaterDir);
		return UPDT_ERR_BACKUP;
	}
	// Another chain's change: stale only when the record proves it.
	const int system = UPDTIdentityJudge(gChange.text.data(), gChange.text.size(), "the change in progress");
	const bool stands = RecordedChainStands(recorded);
	if (system == 0 || !stands) {
		QLOG(LOG_ERR, "the change of %s is stale (%s): it is set aside", gChange.dir.c_str(),
		     system == 0 ? "the unit has started another system since" : "nothing it made is left");
		if (!RemoveChange()) {
			QLOG(LOG_ERR, "fail to set aside the record of the change of %s [%m]", gChange.dir.c_str());
			return UPDT_ERR_BACKUP;
		}
		return UPDT_OK;
	}
	// No directory holds it any more: this run takes it over, once it has
	// judged it can write all the change may have left half written. What
	// the record does not list cannot be judged: one of an earlier updater
	// waits for its directory.
	if (recorded == RecordedDir::Elsewhere && system == 1 && gChange.lists) {
		try {
			gTakeOver.token = gChange.token;
			gTakeOver.was = gChange.dir;
		} catch (const std::bad_alloc &) {
			return UPDT_ERR_BACKUP;
		}
		gTakeOver.pending = true;
		QLOG(LOG_ERR,
		     "a change of %s is in progress and no directory holds it any more (%s): %s takes it over if it "
		     "can write all that change may have left half written",
		     gChange.dir.c_str(), gChange.token.c_str(), gszUpdaterDir);
		return UPDT_OK;
	}
	// The record keeps the command of the change's last run (with its
	// options: a -g -v run is finished by the same -g -v run).
	std::string_view kept;
	std::string lastRun;
	try {
		if (UPDTRecordValue(gChange.text, kCommandKey, &kept))
			lastRun = kept;
	} catch (const std::bad_alloc &) {
	}
	if (recorded == RecordedDir::Elsewhere)
		QLOG(LOG_ERR,
		     "a change of %s is in progress and that directory no longer holds it: run the updater again from "
		     "the directory whose %s holds %s (renamed or moved, it is found by that), nothing is changed%s%s",
		     gChange.dir.c_str(), UPDT_CHAIN_FILE, gChange.token.c_str(), lastRun.empty() ? "" : "; its last run: ",
		     lastRun.c_str());
	else
		QLOG(LOG_ERR,
		     "a change of %s is in progress: run the updater of %s again to finish it, nothing is changed%s%s",
		     gChange.dir.c_str(), gChange.dir.c_str(), lastRun.empty() ? "" : "; its last run: ", lastRun.c_str());
	return UPDT_ERR_BACKUP;
}

bool UPDTChangeTakeOverPending(std::vector<std::string> *devices, std::string *was)
{
	devices->clear();
	if (!gTakeOver.pending)
		return false;
	// Read again: a run of that change may have gone on since.
	if (!LoadChange() || gChange.place != Place::Root || !gChange.present || gChange.token != gTakeOver.token ||
	    gChange.dir != gTakeOver.was)
		return true; // UPDTChangeTakeOver refuses
	try {
		*devices = CopiedDevices(gChange.dir);
		*was = gChange.dir;
	} catch (const std::bad_alloc &) {
		devices->clear();
	}
	return true;
}

bool UPDTChangeTakeOver(void)
{
	if (!gTakeOver.pending)
		return true;
	char id[64];
	if (!LoadChange() || gChange.place != Place::Root || !gChange.present || gChange.token != gTakeOver.token ||
	    gChange.dir != gTakeOver.was) {
		QLOG(LOG_ERR, "the change of %s has changed since this run began: nothing is changed",
		     gTakeOver.was.c_str());
		return false;
	}
	if (!DirId(UPDTPatchDir(), id, sizeof(id))) {
		QLOG(LOG_ERR, "%s cannot be used [%m]: nothing is changed", gszUpdaterDir);
		return false;
	}
	std::string text, listed;
	try {
		const std::string was = gChange.dir;
		const std::vector<std::string> copied = CopiedDevices(was);
		const std::vector<std::string> half = HalfWritten(gChange.text);
		text = RecordHere(id, false);
		// The set went with its directory: what it answered for is half
		// written now, and no later run keeps a copy of it.
		if (ListsFlashSetIn(was)) {
			text += std::string(kStateKey) + UPDT_STATE_FLASH_SET_REMOVED " " + was + "\n";
			if (!copied.empty())
				text += std::string(kStateKey) + UPDT_STATE_FLASH_SET_LOST " " + was + "\n";
		}
		for (const std::string &device : copied) {
			if (std::find(half.begin(), half.end(), device) == half.end())
				text += std::string(kStateKey) + UPDT_STATE_FLASH_WRITE " " + device + "\n";
			listed.append(listed.empty() ? "" : ", ").append(device);
		}
		if (text.size() > kChangeMax)
			throw std::bad_alloc();
		// The token first: cut before the record follows, this directory
		// holds a change whose record names a directory gone, and the next
		// run of it takes the change over again.
		if (!WriteChainFile(gChange.token) || !StoreChange(text)) {
			QLOG(LOG_ERR, "fail to take over the change of %s [%m]: nothing is changed", was.c_str());
			return false;
		}
		QLOG(LOG_ERR, "the change of %s is taken over by %s: its runs go on from %s%s%s%s", was.c_str(),
		     gszUpdaterDir, gszUpdaterDir, listed.empty() ? "" : ", its copy of the old flash is lost: ",
		     listed.c_str(), listed.empty() ? "" : " count as half written");
		gChange.dir = gszUpdaterDir;
		gChange.dirId = id;
		gChange.text = std::move(text);
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "out of memory taking over the change of %s: nothing is changed", gTakeOver.was.c_str());
		return false;
	}
	gTakeOver.pending = false;
	return true;
}

bool UPDTChangeFlashSetLost(void)
{
	if (!LoadOwnChange() || !gChange.lists)
		return false;
	try {
		for (const auto &[kind, where] : States(gChange.text))
			if (kind == UPDT_STATE_FLASH_SET_LOST)
				return true;
	} catch (const std::bad_alloc &) {
		// Unreadable now: keeping a copy is what the run did before.
	}
	return false;
}

extern "C" int UPDTChangeRecordable(void)
{
	// Without the disk's root nothing a run leaves could name the system it
	// was saved from, and no later run could use it.
	if (!LoadChange() || gChange.place != Place::None)
		return UPDT_OK;
	QLOG(LOG_ERR, "fail to mount root partition at %s: the change cannot be recorded, nothing is changed",
	     UPDT_ROOT_MOUNT_POINT);
	return UPDT_ERR_MOUNT_ROOT;
}

extern "C" void UPDTChainEnd(void)
{
	char path[kPathLen];
	if (!ChainPath(path, sizeof(path)))
		return;
	std::string ending;
	const bool named = ReadChainFile(UPDTPatchDir(), &ending) && LoadChange() && NamesThisDir(ending);
	// The boot loader's copy has no mark of its own: it stands for the chain
	// only while listed, and goes with it, wherever it is.
	if (named && gChange.lists) {
		try {
			for (const auto &[kind, where] : States(gChange.text))
				if (kind == UPDT_STATE_BOOT_LOADER)
					UPDTBootLoaderCopyRetire(where.c_str());
		} catch (const std::bad_alloc &) {
			QLOG(LOG_ERR, "out of memory reading the record of the change in progress");
		}
	}
	// The record goes first: the directory may be moved or removed before
	// anyone looks in it again, and a chain file no record names has ended.
	if (named && !RemoveChange()) {
		QLOG(LOG_ERR, "fail to remove the record of the change in progress [%m]");
		return;
	}
	if (unlink(path) != 0) {
		if (errno != ENOENT)
			QLOG(LOG_ERR, "fail to remove %s [%m]", UPDTShowPath(path).text);
		return;
	}
	UPDTSyncPatchDir();
}

int UPDTReadVolumeNote(const char *dir, const char *name, std::string *volume)
{
	char path[kPathLen];
	std::string text;
	std::string_view v;
	if (!UPDTFormat(path, sizeof(path), "%s/%s", dir, name))
		return -1;
	const int r = UPDTReadSmall(path, &text, 2 * kPathLen);
	if (r <= 0)
		return r;
	if (!UPDTRecordValue(text, "volume=", &v) || v.empty() || v[0] != '/')
		return -1;
	try {
		volume->assign(v);
	} catch (const std::bad_alloc &) {
		return -1;
	}
	return 1;
}

bool UPDTChangeNote(const char *kind, const char *where)
{
	if (!kind || !where || !*kind || where[0] != '/' || strchr(kind, ' ') || strchr(kind, '\n') ||
	    strchr(where, '\n')) {
		errno = EINVAL;
		return false;
	}
	if (!LoadChange())
		return false;
	// No place for a record, a chain an earlier updater started without one,
	// or a record written before records listed anything: the state is found
	// by looking, as then.
	if (gChange.place != Place::Root || !gChange.present || !gChange.lists)
		return true;
	if (!LoadOwnChange()) {
		QLOG(LOG_ERR, "the record of the change in progress does not name the runs of %s", gszUpdaterDir);
		errno = EBUSY;
		return false;
	}
	std::string text;
	try {
		const std::string line = std::string(kStateKey) + kind + " " + where + "\n";
		// A flash line is added each time the partition's state turns, a set
		// line each time the set comes or goes.
		const bool writing = strcmp(kind, UPDT_STATE_FLASH_WRITE) == 0;
		const bool removed = strcmp(kind, UPDT_STATE_FLASH_SET_REMOVED) == 0;
		if (writing || strcmp(kind, UPDT_STATE_FLASH_WHOLE) == 0) {
			const auto half = HalfWritten(gChange.text);
			if (writing == (std::find(half.begin(), half.end(), where) != half.end()))
				return true;
		} else if (removed || strcmp(kind, UPDT_STATE_FLASH_SET) == 0) {
			const bool listed =
				UPDTHasLine(gChange.text, std::string(kStateKey) + UPDT_STATE_FLASH_SET " " + where + "\n");
			if (removed != (listed && !FlashSetRemoved(gChange.text, where)))
				return true;
		} else if (UPDTHasLine(gChange.text, line)) {
			return true;
		}
		text = gChange.text + line;
	} catch (const std::bad_alloc &) {
		return false;
	}
	if (text.size() > kChangeMax || !StoreChange(text)) {
		QLOG(LOG_ERR, "fail to note %s on %s in the record of the change in progress [%m]", kind, where);
		return false;
	}
	gChange.text = std::move(text);
	return true;
}

int UPDTChangeWhere(const char *kind, std::string *where)
{
	if (!LoadChange() || gChange.place != Place::Root)
		return -1;
	// No record, where the unit keeps them: no chain of this directory stands.
	if (!gChange.present)
		return gChange.ever ? 0 : -1;
	if (!LoadOwnChange())
		return 0;
	if (!gChange.lists)
		return -1;
	int found = 0;
	try {
		for (const auto &[k, w] : States(gChange.text))
			if (k == kind) {
				*where = w;
				found = 1;
			}
	} catch (const std::bad_alloc &) {
		return -1;
	}
	return found;
}

int UPDTChangeHalfWritten(std::vector<std::string> *devices)
{
	devices->clear();
	if (!LoadChange())
		return -1;
	// No place for a record, none kept, one of an earlier updater or of
	// another chain (judged when the run began): nothing of this one listed.
	if (gChange.place != Place::Root || !gChange.present || !gChange.lists || !LoadOwnChange())
		return 0;
	try {
		*devices = HalfWritten(gChange.text);
	} catch (const std::bad_alloc &) {
		return -1;
	}
	return devices->empty() ? 0 : 1;
}
