#include "qlibc/lock.h"

namespace {

// Each thread starts from this image: paths and bits set, nothing held. The order
// is the order in which a request takes its locks.
thread_local QLIBCFileLockEntry gLockTable[QLIBC_FILE_LOCK_COUNT + 1] = {
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_quorinfo", QLIBC_FILE_LOCK_QUORINFO, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_pw", QLIBC_FILE_LOCK_PW, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_gr", QLIBC_FILE_LOCK_GR, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_rc", QLIBC_FILE_LOCK_RC, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_host", QLIBC_FILE_LOCK_HOST, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_smb", QLIBC_FILE_LOCK_SMB, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_exports", QLIBC_FILE_LOCK_EXPORTS, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_nw", QLIBC_FILE_LOCK_NW, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_apple", QLIBC_FILE_LOCK_APPLE, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_snmp", QLIBC_FILE_LOCK_SNMP, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_win", QLIBC_FILE_LOCK_WIN, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_tapebkp", QLIBC_FILE_LOCK_TAPEBKP, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_connect", QLIBC_FILE_LOCK_CONNECT, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_usbidmap", QLIBC_FILE_LOCK_USBIDMAP, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_duseruid", QLIBC_FILE_LOCK_DUSERUID, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_dusergid", QLIBC_FILE_LOCK_DUSERGID, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_fstab", QLIBC_FILE_LOCK_FSTAB, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_hotswap", QLIBC_FILE_LOCK_HOTSWAP, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_space", QLIBC_FILE_LOCK_SPACE, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_ttys1", QLIBC_FILE_LOCK_TTYS1, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_srvmgr", QLIBC_FILE_LOCK_SRVMGR, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_quormount", QLIBC_FILE_LOCK_QUORMOUNT, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_lunbkptask", QLIBC_FILE_LOCK_LUNBKPTASK, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_lunbkp_env", QLIBC_FILE_LOCK_LUNBKP_ENV, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_pkg", QLIBC_FILE_LOCK_PKG, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_ftp_currlog", QLIBC_FILE_LOCK_FTP_CURRLOG, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_sshd_refernce", QLIBC_FILE_LOCK_SSHD_REFERNCE, 0, 0},
	{nullptr, QLIBC_FILE_LOCK_DIR "/lock_sftp_currlog", QLIBC_FILE_LOCK_SFTP_CURRLOG, 0, 0},
	{nullptr, "", 0, 0, 0},
};

// Lives here, beside the table that every lock-file user reaches, so that a
// static link never drops it: no child of a fork inherits the thread's lock files.
__attribute__((constructor)) void RegisterLockTableForkHandler()
{
	QLIBCFileLockTableInit();
}

} // namespace

extern "C" QLIBCFileLockEntry *QLIBCFileLockTableGet(void)
{
	return gLockTable;
}
