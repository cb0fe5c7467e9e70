#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "../../util/raii.h"
#include "../disk/disk_internal.h"
#include "ebox_host_internal.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"

using namespace quorhw::ebox;

namespace {

// /tmp is writable by everyone: the numbering is believed only from root's
// own regular file that nobody else may write, read through the descriptor
// that was checked. True with the "eunitseq" value in buf.
bool UnitSeqRead(char *buf, int len)
{
	qlibc::UniqueFd fd(quorhw::disk::OpenRootOwnedFile(SZF_EBOX_UNIT_SEQ));
	if (!fd)
		return false;
	char path[64];
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd.get());
	return QLIBCFileGetKeyValue(path, SZK_EBOX_UNIT_SEQ, buf, len, 0) > 0;
}

bool EBoxHostInfoIsHead(EBoxHostInfo *info)
{
	char emid[QUOR_EBOX_ID_SIZE];
	return EBoxDeviceEmidGet(&info->handle, emid, sizeof(emid)) && strcmp(emid, "0") == 0;
}

// The cascade position of a record; false (logged) when it cannot be read.
bool EmidOf(EBoxHostInfo *info, long long *emid)
{
	char buf[QUOR_EBOX_ID_SIZE];
	if (!EBoxDeviceEmidGet(&info->handle, buf, sizeof(buf))) {
		QLOG(LOG_ERR, "Failed to get EMID of %s", info->sysfs_dir);
		return false;
	}
	*emid = strtoll(buf, nullptr, 10);
	return true;
}

// The number of the unit whose first disk begins with an entry of seq: the
// entry's position from 1, 0 when none matches.
unsigned SequenceOf(const char *first, SzList *seq)
{
	size_t skip = strnlen(first, 5); // "/dev/"
	const char *name = first + skip;
	for (int i = 0; i < seq->count; ++i) {
		const char *entry = QLIBCSzListGet(seq, i);
		if (entry && strncmp(name, entry, strlen(entry)) == 0)
			return static_cast<unsigned>(i + 1);
	}
	return 0;
}

bool HeadFill(EBoxHostInfo *rec, SzList *seq)
{
	if (!QUOREBoxUnitHandleGet(rec->sysfs_dir, &rec->handle, rec->host) ||
	    !QUOREBoxHandleGet(rec->sysfs_dir, rec->handle.next, rec->host))
		return false;
	rec->disks = QLIBCSzListAlloc(QLIBC_SZLIST_MIN_SIZE);
	char buf[QUOR_EBOX_DEVICE_LIST_SIZE] = {};
	if (!rec->disks || !EBoxDiskPathGet(&rec->handle, buf, sizeof(buf)) || QLIBCStrSep(buf, ",", &rec->disks) < 0)
		return false;
	if (!seq) {
		rec->sequence = 1;
		return true;
	}
	const char *first = QLIBCSzListGet(rec->disks, 0);
	if (!first)
		return false;
	rec->sequence = SequenceOf(first, seq);
	return true;
}

// Cascaded units in ascending EMID; equal ones keep their arrival order.
bool CascadeInsert(EBoxHostInfo **list, EBoxHostInfo *rec)
{
	if (!QUOREBoxHandleGet(rec->sysfs_dir, &rec->handle, rec->host))
		return false;
	long long mine = 0;
	if (!EmidOf(rec, &mine))
		return false;
	EBoxHostInfo **at = list;
	for (; *at; at = &(*at)->next) {
		long long theirs = 0;
		if (!EmidOf(*at, &theirs))
			return false;
		if (theirs > mine)
			break;
	}
	rec->next = *at;
	*at = rec;
	return true;
}

bool EBoxHostInfoListAdd(EBoxHostInfo **list, EBoxHostInfo *raw, SzList *seq, bool head)
{
	auto *rec = static_cast<EBoxHostInfo *>(calloc(1, sizeof(EBoxHostInfo)));
	if (!rec)
		return false;
	memcpy(rec->vendorid, raw->vendorid, sizeof(rec->vendorid));
	memcpy(rec->deviceid, raw->deviceid, sizeof(rec->deviceid));
	memcpy(rec->sysfs_dir, raw->sysfs_dir, sizeof(rec->sysfs_dir));
	rec->host = raw->host;
	rec->deep_sleep_support = raw->deep_sleep_support;
	if (head) {
		if (!HeadFill(rec, seq)) {
			QUOREBoxHostInfoFree(rec);
			return false;
		}
		EBoxHostInfo **tail = list;
		while (*tail)
			tail = &(*tail)->next;
		*tail = rec;
		return true;
	}
	if (!CascadeInsert(list, rec)) {
		QUOREBoxHostInfoFree(rec);
		return false;
	}
	return true;
}

// Puts a cascaded unit's disks after the head's and its chip at the end of the
// head's chain. On failure the head's disk list is as it was.
bool EBoxHostInfoCascadeAttach(EBoxHostInfo *head, EBoxHandle *chip)
{
	if (!head || !chip || !head->disks)
		return false;
	char buf[QUOR_EBOX_DEVICE_LIST_SIZE] = {};
	if (!EBoxDiskPathGet(chip, buf, sizeof(buf)))
		return false;
	const int before = head->disks->count;
	if (QLIBCStrSep(buf, ",", &head->disks) < 0) {
		while (head->disks->count > before)
			QLIBCSzListPop(head->disks);
		return false;
	}
	EBoxHandle *last = &head->handle;
	while (last->next)
		last = last->next;
	last->next = chip;
	chip->next = nullptr;
	return true;
}

// The head's own chip handle: the first after its unit handle.
bool KeyOfHead(EBoxHostInfo *head, int (*reader)(EBoxHandle *, char *, int), char *buf)
{
	return head->handle.next && reader(head->handle.next, buf, QUOR_EBOX_ID_SIZE);
}

// Attaches the cascaded unit to the first head with the same value of the
// key reader reads; false when none matched or the attach failed.
bool AttachByKey(EBoxHostInfo *heads, EBoxHandle *chip, const char *value,
		 int (*reader)(EBoxHandle *, char *, int))
{
	for (EBoxHostInfo *h = heads; h; h = h->next) {
		char theirs[QUOR_EBOX_ID_SIZE];
		if (KeyOfHead(h, reader, theirs) && strcmp(theirs, value) == 0)
			return EBoxHostInfoCascadeAttach(h, chip);
	}
	return false;
}

void AttachCascaded(EBoxHostInfo *heads, EBoxHostInfo *cascades)
{
	for (EBoxHostInfo *c = cascades; c && heads; c = c->next) {
		auto *chip = static_cast<EBoxHandle *>(calloc(1, sizeof(EBoxHandle)));
		if (!chip)
			continue;
		char sata[QUOR_EBOX_ID_SIZE];
		if (!QUOREBoxHandleGet(c->sysfs_dir, chip, c->host) || !EBoxSataHostGet(chip, sata, sizeof(sata))) {
			free(chip);
			continue;
		}
		if (AttachByKey(heads, chip, sata, EBoxSataHostGet))
			continue;
		char port[QUOR_EBOX_ID_SIZE];
		if (!EBoxPortNoGet(chip, port, sizeof(port)) || !AttachByKey(heads, chip, port, EBoxPortNoGet))
			free(chip);
	}
}

} // namespace

extern "C" EBoxHostInfo *QUOREBoxHostInfoMerge(EBoxHostInfo *raw)
{
	if (!raw)
		return nullptr;
	qlibc::UniqueSzList seq;
	char value[QUOR_EBOX_DEVICE_LIST_SIZE] = {};
	if (UnitSeqRead(value, sizeof(value)) && value[0] != '\0') {
		seq.reset(QLIBCSzListAlloc(4));
		if (!seq) {
			QLOG(LOG_ERR, "no mem space available.");
			return nullptr;
		}
		SzList *list = seq.release();
		int n = QLIBCStrSep(value, ",", &list);
		seq.reset(list);
		if (n < 0) {
			QLOG(LOG_ERR, "failed to parse host sequence.");
			return nullptr;
		}
	}
	EBoxHostInfo *heads = nullptr;
	EBoxHostInfo *cascades = nullptr;
	for (EBoxHostInfo *r = raw; r; r = r->next) {
		bool head = EBoxHostInfoIsHead(r);
		if (!EBoxHostInfoListAdd(head ? &heads : &cascades, r, head ? seq.get() : nullptr, head))
			QLOG(LOG_ERR, "failed to merge host %u", r->host);
	}
	AttachCascaded(heads, cascades);
	QUOREBoxHostInfoFree(cascades);
	return heads;
}
