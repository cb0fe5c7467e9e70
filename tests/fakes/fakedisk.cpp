// Disk stand-in, preloaded into the process under test. A regular file bound
// at /dev/<name> is a disk: a descriptor opened on it answers the drive
// identity request, the ATA command request, SCSI generic requests (SCSI
// commands and ATA PASS-THROUGH(16)) and the send-command request of the
// system-on-chip driver, all from the blocks recorded under
// $FAKEDISK_DIR/<name>/. Every call is journaled; faults come from rules in
// the shared syntax. See README.md for the files.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fakedisk_rules.h"
#include "shim_base.h"

using namespace fakedisk_rules;

namespace {

// The requests served, by number.
constexpr unsigned long kIdentityRequest = 0x030d;
constexpr unsigned long kDriveCmdRequest = 0x031f;
constexpr unsigned long kSgioRequest = 0x2285;
constexpr unsigned long kScsiCmdRequest = 1;

constexpr size_t kSector = 512;
constexpr size_t kBlockMax = 4096;
constexpr size_t kSenseMax = 64;
constexpr unsigned kSendCommandMax = 4096;
constexpr int kMaxRules = 64;
constexpr int kMaxFds = 8192;
constexpr int kMaxDevices = 64;

// SCSI status, host status and driver status as the kernel reports them.
constexpr unsigned char kGood = 0x00;
constexpr unsigned char kCheckCondition = 0x02;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDriverSense = 0x08;

enum Kind { kUntracked, kDisk };

struct Tracked {
	int kind;
	dev_t dev;
	ino_t ino;
	char path[kPathMax]; // "/dev/sda"
};

struct Real {
	int (*open)(const char *, int, ...);
	int (*open64)(const char *, int, ...);
	int (*openat)(int, const char *, int, ...);
	int (*openat64)(int, const char *, int, ...);
	FILE *(*fopen)(const char *, const char *);
	FILE *(*fopen64)(const char *, const char *);
	int (*close)(int);
	int (*ioctl)(int, unsigned long, ...);
};

Real real;

char dataDir[200];
char faultsPath[256];
char journalPath[256];

FaultRules<kOpCount, kMaxRules, kMaxDevices> faults(faultsPath, &kSyntax);

Tracked fds[kMaxFds];

__attribute__((constructor)) void Init()
{
	const char *dir = getenv("FAKEDISK_DIR");
	if (!dir || strlen(dir) > 150)
		return;
	CopyString(dataDir, sizeof(dataDir), dir);
	snprintf(faultsPath, sizeof(faultsPath), "%s/faults", dir);
	snprintf(journalPath, sizeof(journalPath), "%s/journal", dir);
}

const Rule *CountAndMatch(int op, const char *device)
{
	return faults.CountAndMatch(op, device, op != kOpen, kIoctl);
}

// ---- Blocks ----

// A block the test recorded for the disk; false when it is missing or empty.
struct Block {
	unsigned char bytes[kBlockMax];
	size_t len = 0;
};

bool ReadBlock(const char *device, const char *file, Block *b)
{
	char path[512];
	snprintf(path, sizeof(path), "%s/%s/%s", dataDir, device + strlen("/dev/"), file);
	static char text[kBlockMax + 1];
	long n = SysReadFile(path, text, sizeof(text));
	if (n <= 0)
		return false;
	memcpy(b->bytes, text, static_cast<size_t>(n));
	b->len = static_cast<size_t>(n);
	return true;
}

// ---- Journal ----

void Hex(const unsigned char *bytes, size_t n, char *out)
{
	static const char digits[] = "0123456789abcdef";
	for (size_t i = 0; i < n; ++i) {
		out[2 * i] = digits[bytes[i] >> 4];
		out[2 * i + 1] = digits[bytes[i] & 0xF];
	}
	out[2 * n] = '\0';
}

constexpr size_t kDataShown = 256;

struct Entry {
	const char *op;
	const char *device;
	unsigned long request = 0;
	// SG_IO header as sent
	int iface = 0, dir = 0;
	unsigned cmdLen = 0, mxSb = 0, dxferLen = 0, timeout = 0, flags = 0;
	char cdb[2 * 16 + 1] = "";
	char header[2 * 10 + 1] = "";	  // drivecmd: 4 bytes; scsicmd: 10 data bytes
	unsigned inLen = 0, outLen = 0;	  // scsicmd
	char data[2 * kDataShown + 1] = ""; // sgio: bytes sent to the device
	// as answered
	int status = 0, host = 0;
	int resid = 0, sbLenWr = 0;
	long result = 0;
	int err = 0;
};

// One line per call, tab-separated (see fakedisk::Call).
void Journal(const Entry &e)
{
	if (!journalPath[0])
		return;
	char device[kPathMax];
	CopyString(device, sizeof(device), e.device);
	Sanitize(device);
	char line[sizeof(e.data) + 512];
	int len = snprintf(line, sizeof(line),
			   "%s\t%s\t0x%lx\t%d\t%d\t%u\t%u\t%u\t%u\t%u\t%s\t%s\t%u\t%u\t%s\t%d\t%d\t%d\t%d\t%ld\t%d\n", e.op,
			   device, e.request, e.iface, e.dir, e.cmdLen, e.mxSb, e.dxferLen, e.timeout, e.flags, e.cdb,
			   e.header, e.inLen, e.outLen, e.data, e.status, e.host, e.resid, e.sbLenWr, e.result, e.err);
	AppendLine(journalPath, line, len, sizeof(line));
}

int Fail(Entry &e, int err)
{
	e.result = -1;
	e.err = err;
	Journal(e);
	errno = err;
	return -1;
}

// ---- ATA commands, whichever way they come ----

struct AtaCommand {
	unsigned char command, feature, count, lbaLow, lbaMid, lbaHigh;
	bool passThrough; // the sender sets LBA mid and high itself (the kernel does for the ATA request)
};

struct AtaResult {
	bool ok = false;	  // false: the drive aborted the command
	bool data = false;	  // a 512-byte sector follows
	Block block;		  // the sector
	unsigned char count = 0; // the count register returned
};

bool IsDataCommand(const AtaCommand &c)
{
	if (c.command == 0xB0)
		return c.feature == 0xD0 || c.feature == 0xD1 || c.feature == 0xD5;
	return c.command == 0xEC || c.command == 0xA1;
}

AtaResult RunAta(const char *device, const AtaCommand &c)
{
	AtaResult r;
	const char *file = nullptr;
	switch (c.command) {
	case 0xB0:
		// SMART commands carry the key 0x4F/0xC2 or the drive refuses them.
		if (c.passThrough && (c.lbaMid != 0x4F || c.lbaHigh != 0xC2))
			return r;
		if (c.feature == 0xD8) {
			r.ok = true;
			return r;
		}
		if (c.feature == 0xD0)
			file = "smart";
		else if (c.feature == 0xD1)
			file = "thresholds";
		else if (c.feature == 0xD5 && c.lbaLow == 6)
			file = "selftest_log";
		else if (c.feature == 0xD5 && c.lbaLow == 0)
			file = "log_directory";
		break;
	case 0xEC:
		file = "identify";
		break;
	case 0xA1:
		file = "packet_identify";
		break;
	case 0xE5: {
		Block b;
		if (ReadBlock(device, "power_mode", &b)) {
			r.ok = true;
			r.count = b.bytes[0];
		}
		return r;
	}
	case 0xE0: // STANDBY IMMEDIATE
	case 0xE3: // IDLE
		r.ok = true;
		return r;
	default:
		break;
	}
	if (!file || !ReadBlock(device, file, &r.block))
		return r;
	if (r.block.len < kSector)
		memset(r.block.bytes + r.block.len, 0, kSector - r.block.len);
	r.block.len = kSector;
	r.ok = true;
	r.data = true;
	return r;
}

// ---- HDIO_GET_IDENTITY, HDIO_DRIVE_CMD ----

int Identity(const char *device, void *arg)
{
	Entry e{.op = "identity", .device = device, .request = kIdentityRequest};
	if (const Rule *r = CountAndMatch(kIdentity, device); r && r->action == kErrno)
		return Fail(e, static_cast<int>(r->value));
	if (!arg)
		return Fail(e, EFAULT);
	Block b;
	if (!ReadBlock(device, "identify", &b))
		return Fail(e, EIO);
	unsigned char id[kSector] = {};
	memcpy(id, b.bytes, b.len < kSector ? b.len : kSector);
	memcpy(arg, id, kSector);
	Journal(e);
	return 0;
}

// The argument: {command, sector number (LBA low), feature, sector count}
// then count x 512 bytes of data; the answer puts status, error and the
// returned count into the first three bytes.
int DriveCmd(const char *device, void *arg)
{
	Entry e{.op = "drivecmd", .device = device, .request = kDriveCmdRequest};
	auto *args = static_cast<unsigned char *>(arg);
	if (args)
		Hex(args, 4, e.header);
	if (const Rule *r = CountAndMatch(kDriveCmd, device); r && r->action == kErrno)
		return Fail(e, static_cast<int>(r->value));
	if (!args) {
		// No buffer: the request exists.
		Journal(e);
		return 0;
	}
	AtaCommand c{.command = args[0], .feature = args[2], .count = args[3], .lbaLow = args[1], .lbaMid = 0x4F,
		     .lbaHigh = 0xC2, .passThrough = false};
	if (c.command != 0xB0)
		c.lbaMid = c.lbaHigh = 0;
	// A data command needs room for its sector.
	if (IsDataCommand(c) && args[3] == 0)
		return Fail(e, EIO);
	AtaResult r = RunAta(device, c);
	if (!r.ok)
		return Fail(e, EIO);
	args[0] = 0x50;
	args[1] = 0;
	if (c.command == 0xE5)
		args[2] = r.count;
	if (r.data)
		memcpy(args + 4, r.block.bytes, kSector);
	Journal(e);
	return 0;
}

// ---- SG_IO ----

struct ScsiAnswer {
	unsigned char status = kGood;
	unsigned char sense[kSenseMax];
	size_t senseLen = 0;
	Block data;
	size_t dataLen = 0; // what the device returns (allocation length applied)
};

void FixedSense(ScsiAnswer *a, unsigned char key, unsigned char asc, unsigned char ascq)
{
	a->status = kCheckCondition;
	memset(a->sense, 0, 18);
	a->sense[0] = 0x70;
	a->sense[2] = key;
	a->sense[7] = 10;
	a->sense[12] = asc;
	a->sense[13] = ascq;
	a->senseLen = 18;
	a->dataLen = 0;
}

void Reject(ScsiAnswer *a, unsigned char asc = 0x24)
{
	FixedSense(a, 0x05, asc, 0x00); // ILLEGAL REQUEST
}

// Descriptor sense with the ATA status return descriptor: the registers after
// the command (byte 13 of the buffer: the count).
void AtaSense(ScsiAnswer *a, unsigned char key, unsigned char ascq, unsigned char error, unsigned char count,
	      unsigned char status)
{
	a->status = kCheckCondition;
	memset(a->sense, 0, 22);
	a->sense[0] = 0x72;
	a->sense[1] = key;
	a->sense[2] = 0x00;
	a->sense[3] = ascq;
	a->sense[7] = 14;
	a->sense[8] = 0x09;
	a->sense[9] = 0x0C;
	a->sense[11] = error;
	a->sense[13] = count;
	a->sense[21] = status;
	a->senseLen = 22;
}

void Answer(ScsiAnswer *a, const char *device, const char *file, size_t alloc)
{
	if (!ReadBlock(device, file, &a->data)) {
		Reject(a);
		return;
	}
	a->dataLen = a->data.len < alloc ? a->data.len : alloc;
}

// ATA PASS-THROUGH(16): protocol in byte 1, CK_COND in byte 2, the registers
// in bytes 4 (feature), 6 (count), 8, 10, 12 (LBA) and 14 (command).
void PassThrough(ScsiAnswer *a, const char *device, const unsigned char *cdb, unsigned cmdLen)
{
	if (cmdLen < 16) {
		Reject(a);
		return;
	}
	AtaCommand c{.command = cdb[14], .feature = cdb[4], .count = cdb[6], .lbaLow = cdb[8], .lbaMid = cdb[10],
		     .lbaHigh = cdb[12], .passThrough = true};
	int protocol = (cdb[1] >> 1) & 0xF;
	bool checkCondition = cdb[2] & 0x20;
	// A sector read only as PIO data-in.
	AtaResult r;
	if (!IsDataCommand(c) || protocol == 4)
		r = RunAta(device, c);
	if (!r.ok) {
		AtaSense(a, 0x0B, 0x00, 0x04, c.count, 0x51); // ABORTED COMMAND
		return;
	}
	if (r.data) {
		a->data = r.block;
		a->dataLen = kSector;
	}
	if (checkCondition)
		AtaSense(a, 0x01, 0x1D, 0x00, c.command == 0xE5 ? r.count : c.count, 0x50); // RECOVERED ERROR
}

void Scsi(ScsiAnswer *a, const char *device, const unsigned char *cdb, unsigned cmdLen)
{
	char file[32];
	switch (cdb[0]) {
	case 0x85:
		PassThrough(a, device, cdb, cmdLen);
		return;
	case 0x12: // INQUIRY
		if (cdb[1] & 1) {
			snprintf(file, sizeof(file), "vpd%02x", cdb[2]);
			Answer(a, device, file, static_cast<size_t>(cdb[3] << 8 | cdb[4]));
		} else if (cdb[2] != 0) {
			Reject(a);
		} else {
			Answer(a, device, "inquiry", static_cast<size_t>(cdb[3] << 8 | cdb[4]));
		}
		return;
	case 0x4D: // LOG SENSE
		snprintf(file, sizeof(file), "logpage_%02x", cdb[2] & 0x3F);
		Answer(a, device, file, static_cast<size_t>(cdb[7] << 8 | cdb[8]));
		return;
	case 0x1A: { // MODE SENSE(6): the page with its control bits first, then the page alone
		snprintf(file, sizeof(file), "modepage_%02x", cdb[2]);
		Block probe;
		if (!ReadBlock(device, file, &probe))
			snprintf(file, sizeof(file), "modepage_%02x", cdb[2] & 0x3F);
		Answer(a, device, file, cdb[4]);
		return;
	}
	case 0x03: // REQUEST SENSE
		Answer(a, device, "request_sense", cdb[4]);
		return;
	case 0x15: // MODE SELECT(6)
	case 0x1B: // START STOP UNIT
	case 0x35: // SYNCHRONIZE CACHE(10)
		return;
	case 0x00: { // TEST UNIT READY
		Block b;
		if (ReadBlock(device, "tur_status", &b) && b.bytes[0] != kGood) {
			if (b.bytes[0] == kCheckCondition)
				FixedSense(a, 0x02, 0x04, 0x00); // NOT READY
			a->status = b.bytes[0];
		}
		return;
	}
	default:
		Reject(a, 0x20); // invalid command operation code
		return;
	}
}

int Sgio(const char *device, void *arg)
{
	Entry e{.op = "sgio", .device = device, .request = kSgioRequest};
	auto *h = static_cast<sg_io_hdr_t *>(arg);
	unsigned char cdb[16] = {};
	if (h) {
		e.iface = h->interface_id;
		e.dir = h->dxfer_direction;
		e.cmdLen = h->cmd_len;
		e.mxSb = h->mx_sb_len;
		e.dxferLen = h->dxfer_len;
		e.timeout = h->timeout;
		e.flags = h->flags;
		// The kernel refuses a longer block before reading any of it.
		if (h->cmdp && h->cmd_len > 0 && h->cmd_len <= sizeof(cdb)) {
			size_t n = h->cmd_len;
			memcpy(cdb, h->cmdp, n);
			Hex(cdb, n, e.cdb);
		}
		bool toDevice = h->dxfer_direction == SG_DXFER_TO_DEV || h->dxfer_direction == SG_DXFER_TO_FROM_DEV;
		if (toDevice && h->dxferp && h->iovec_count == 0) {
			size_t n = h->dxfer_len < kDataShown ? h->dxfer_len : kDataShown;
			Hex(static_cast<const unsigned char *>(h->dxferp), n, e.data);
		}
	}
	const Rule *rule = CountAndMatch(kSgio, device);
	if (rule && rule->action == kErrno)
		return Fail(e, static_cast<int>(rule->value));
	if (!h)
		return Fail(e, EFAULT);
	if (h->interface_id != 'S' || h->cmd_len < 6 || h->cmd_len > 16 || h->iovec_count != 0)
		return Fail(e, EINVAL);
	bool fromDevice = h->dxfer_direction == SG_DXFER_FROM_DEV || h->dxfer_direction == SG_DXFER_TO_FROM_DEV;
	if (!h->cmdp || (h->dxfer_len > 0 && h->dxfer_direction != SG_DXFER_NONE && !h->dxferp))
		return Fail(e, EFAULT);

	h->status = kGood;
	h->masked_status = 0;
	h->msg_status = 0;
	h->sb_len_wr = 0;
	h->host_status = 0;
	h->driver_status = 0;
	h->resid = static_cast<int>(h->dxfer_len);
	h->duration = 0;
	h->info = 0;
	if (rule && rule->action == kTimeout) {
		h->host_status = kDidTimeOut;
		h->duration = h->timeout;
		h->info = SG_INFO_CHECK;
		e.host = h->host_status;
		e.resid = h->resid;
		Journal(e);
		return 0;
	}

	static ScsiAnswer a;
	a = ScsiAnswer();
	Scsi(&a, device, cdb, h->cmd_len);
	if (rule && rule->action == kSense) {
		a.status = kCheckCondition;
		memcpy(a.sense, rule->bytes, rule->byteCount);
		a.senseLen = rule->byteCount;
	}
	size_t n = fromDevice ? a.dataLen : 0;
	if (n > h->dxfer_len)
		n = h->dxfer_len;
	if (rule && rule->action == kShort && rule->value < n)
		n = rule->value;
	if (n > 0)
		memcpy(h->dxferp, a.data.bytes, n);
	if (!fromDevice && h->dxfer_direction != SG_DXFER_NONE)
		n = h->dxfer_len; // sent to the device in full
	h->resid = static_cast<int>(h->dxfer_len - n);
	h->status = a.status;
	h->masked_status = static_cast<unsigned char>(a.status >> 1);
	if (a.senseLen > 0 && h->sbp && h->mx_sb_len > 0) {
		size_t s = a.senseLen < h->mx_sb_len ? a.senseLen : h->mx_sb_len;
		memcpy(h->sbp, a.sense, s);
		h->sb_len_wr = static_cast<unsigned char>(s);
		h->driver_status = kDriverSense;
	}
	if (h->status != kGood || h->host_status || h->driver_status)
		h->info = SG_INFO_CHECK;
	e.status = h->status;
	e.resid = h->resid;
	e.sbLenWr = h->sb_len_wr;
	Journal(e);
	return 0;
}

// ---- SCSI_IOCTL_SEND_COMMAND (the system-on-chip driver's ATA block) ----

// The argument: u32 input length, u32 output length, data. The driver's
// operation (data 0 0x0C, data 4 0x06) carries an ATA command: data 6 the
// command, 7 LBA low, 8 feature, 9 count; a sector comes back from data 6 on,
// CHECK POWER MODE's count at data 9. A rejected command returns the SCSI
// status (CHECK CONDITION) with the sense bytes at the start of the data.
int ScsiCmd(const char *device, void *arg)
{
	Entry e{.op = "scsicmd", .device = device, .request = kScsiCmdRequest};
	auto *block = static_cast<unsigned char *>(arg);
	uint32_t inLen = 0, outLen = 0;
	if (block) {
		memcpy(&inLen, block, 4);
		memcpy(&outLen, block + 4, 4);
		e.inLen = inLen;
		e.outLen = outLen;
		Hex(block + 8, 10, e.header);
	}
	if (const Rule *r = CountAndMatch(kScsiCmd, device); r && r->action == kErrno)
		return Fail(e, static_cast<int>(r->value));
	if (!block || inLen > kSendCommandMax || outLen > kSendCommandMax || inLen < 10)
		return Fail(e, EINVAL);
	unsigned char *data = block + 8;
	AtaResult r;
	if (data[0] == 0x0C && data[4] == 0x06) {
		AtaCommand c{.command = data[6], .feature = data[8], .count = data[9], .lbaLow = data[7], .lbaMid = 0,
			     .lbaHigh = 0, .passThrough = false};
		if (!IsDataCommand(c) || c.count > 0)
			r = RunAta(device, c);
	}
	if (!r.ok) {
		ScsiAnswer a;
		FixedSense(&a, 0x0B, 0x00, 0x00);
		size_t s = 16 < outLen ? 16 : outLen;
		memcpy(data, a.sense, s);
		e.result = kCheckCondition;
		Journal(e);
		return kCheckCondition;
	}
	if (r.data && outLen > 6)
		memcpy(data + 6, r.block.bytes, outLen - 6 < kSector ? outLen - 6 : kSector);
	if (data[6] == 0xE5 && outLen > 9)
		data[9] = r.count;
	Journal(e);
	return 0;
}

// ---- Descriptors ----

// A disk node: /dev/<name> while it is a regular file (the bound stand-in).
bool IsDiskNode(const char *path)
{
	if (!path || !dataDir[0] || strncmp(path, "/dev/", 5) != 0 || !path[5] || strlen(path) >= kPathMax)
		return false;
	struct stat st;
	return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The node is bound read-only: it is opened for reading whatever the caller asks.
int OpenDisk(const char *path, int flags)
{
	SaveErrno keep;
	Entry e{.op = "open", .device = path, .request = static_cast<unsigned long>(flags)};
	if (const Rule *r = CountAndMatch(kOpen, path); r && r->action == kErrno) {
		Fail(e, static_cast<int>(r->value));
		keep.saved = static_cast<int>(r->value);
		return -1;
	}
	int fd = SysOpen(path, O_RDONLY | O_NOFOLLOW | (flags & O_NONBLOCK));
	if (!(flags & O_CLOEXEC) && fd >= 0)
		fcntl(fd, F_SETFD, 0);
	if (fd < 0) {
		keep.saved = errno;
		Fail(e, keep.saved);
		return -1;
	}
	e.result = fd;
	Journal(e);
	if (Tracked *t = TrackFd(fds, fd, kDisk))
		CopyString(t->path, sizeof(t->path), path);
	return fd;
}

template <typename F> int Open(const char *path, int flags, F realOpen)
{
	if (busy)
		return realOpen();
	bool disk;
	{
		Lock lock;
		SaveErrno keep;
		disk = IsDiskNode(path);
	}
	if (!disk)
		return realOpen();
	Lock lock;
	return OpenDisk(path, flags);
}

template <typename F> FILE *Fopen(const char *path, const char *mode, F realFopen)
{
	if (busy)
		return realFopen();
	bool disk;
	{
		Lock lock;
		SaveErrno keep;
		disk = IsDiskNode(path);
	}
	if (!disk)
		return realFopen();
	Lock lock;
	int fd = OpenDisk(path, mode && strchr(mode, 'e') ? O_CLOEXEC : 0);
	if (fd < 0)
		return nullptr;
	FILE *fp = fdopen(fd, "r");
	if (!fp) {
		SaveErrno keep;
		fds[fd].kind = kUntracked;
		SysClose(fd);
	}
	return fp;
}

int DiskIoctl(Tracked *t, int fd, unsigned long request, void *arg)
{
	switch (request) {
	case kIdentityRequest:
		return Identity(t->path, arg);
	case kDriveCmdRequest:
		return DriveCmd(t->path, arg);
	case kSgioRequest:
		return Sgio(t->path, arg);
	case kScsiCmdRequest:
		return ScsiCmd(t->path, arg);
	default:
		break;
	}
	Entry e{.op = "ioctl", .device = t->path, .request = request};
	if (const Rule *r = CountAndMatch(kIoctl, t->path); r && r->action == kErrno)
		return Fail(e, static_cast<int>(r->value));
	int rc = REAL(ioctl)(fd, request, arg);
	e.result = rc;
	e.err = rc < 0 ? errno : 0;
	SaveErrno keep;
	Journal(e);
	return rc;
}

} // namespace

#include "shim_open_calls.h"

extern "C" {

int ioctl(int fd, unsigned long request, ...) noexcept
{
	va_list ap;
	va_start(ap, request);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (MaybeTrackedFd(fds, fd)) {
		Lock lock;
		if (Tracked *t = LookupFd(fds, fd))
			return DiskIoctl(t, fd, request, arg);
	}
	return REAL(ioctl)(fd, request, arg);
}

} // extern "C"
