#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc/feature.h"
#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "qlibc/trust.h"
#include "../pause_internal.h"
#include "board_internal.h"
#include "quorhw/board.h"
#include "quorhw/disk.h"

namespace {

struct UartCode {
	int code;
	const char *chars;
};

// What the controller behind the second serial port understands for each code.
constexpr UartCode kUartCodes[] = {
	{0x4002, "4"},   {0x4003, "5"},   {0x5100, "B"},   {0x5101, "@"},   {0x5102, "A"},
	{0x5200, "8"},   {0x5201, ":"},   {0x5202, ";"},   {0x5203, "7"},   {0x5204, "9"},
	{0x5205, "LA1"}, {0x5206, "LA2"}, {0x5207, "LA3"}, {0x5301, "3"},   {0x5302, "2"},
	{0x5400, "1"},   {0x5500, "q"},   {0x5600, "p"},   {0x5700, "s"},   {0x5701, "r"},
	{0x5800, "u"},   {0x5801, "t"},
};

bool IsControlType(int type)
{
	return (type >= 1 && type <= 8) || (type >= 101 && type <= 104);
}

// The bytes for code in out (at most 3); their number.
int UartChars(int code, char out[3])
{
	for (const auto &c : kUartCodes) {
		if (c.code == code) {
			size_t n = strlen(c.chars);
			memcpy(out, c.chars, n);
			return static_cast<int>(n);
		}
	}
	switch (code & 0xff00) {
	case 0x0800:
	case 0x1000:
		out[0] = '8';
		break;
	case 0x0900:
	case 0x1100:
		out[0] = ';';
		break;
	default:
		out[0] = '\0';
		break;
	}
	return 1;
}

int SendByUart(int code)
{
	char chars[3];
	int n = UartChars(code, chars);
	if (code == 0x5301)
		quorhw::PauseUs(1200 * 1000);
	else if (code == 0x5302)
		quorhw::PauseUs(600 * 1000);

	// Not blocking on the open: without CLOCAL yet a port would wait for carrier.
	int fd = open(SZF_QUOR_UART2, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		int err = errno;
		// The serial-port lines carry no source prefix.
		syslog(LOG_ERR, "open uart2 error, error=(%d)%s", err, strerror(err));
		return -1;
	}
	if (QLIBCTtySetup(fd) != 0) {
		close(fd);
		return -1;
	}
	int flags = fcntl(fd, F_GETFL);
	if (flags >= 0)
		fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
	int ret = 0;
	if (QLIBCProcWrite(fd, chars, n) < 1) {
		int err = errno;
		syslog(LOG_ERR, "write to uart2 error, error=(%d)%s", err, strerror(err));
		ret = -1;
	}
	close(fd);
	return ret;
}

} // namespace

void quorhw::board::FillControlCmd(ExternalControlCmd *cmd, int code, int len, const char *text)
{
	memset(cmd, 0, sizeof(*cmd));
	cmd->code = code;
	cmd->len = len;
	// The last byte stays 0 for the driver.
	if (len > 0 && text)
		strncpy(cmd->text, text, len < QUOR_EXTERNAL_CONTROL_TEXT - 1 ? len : QUOR_EXTERNAL_CONTROL_TEXT - 1);
}

extern "C" int QUORExternalHwExternalControl(int code, int len, const char *text, int type)
{
	// Only root's own switch in /tmp turns the debug line on.
	if (QLIBCTrustFilePresentAt(AT_FDCWD, SZF_HW_EXTERNAL_CTL_DEBUG))
		QLOG(LOG_ERR, "CheckControlType, type=%d", type);
	if (!IsControlType(type)) {
		QLOG(LOG_ERR, "CheckControlType failed, type=%d", type);
		return -1;
	}
	if (len != 0 && !text)
		return -1;
	if (len < 0)
		return 0;
	if (QLIBCConfSupportUart2())
		return SendByUart(code);

	ExternalControlCmd cmd;
	quorhw::board::FillControlCmd(&cmd, code, len, text);
	int fd = QUORBiosOpen();
	if (fd < 0)
		return -1;
	int ret = ioctl(fd, QUOR_IOCTL_EXTERNAL_CONTROL, &cmd);
	close(fd);
	return ret;
}
