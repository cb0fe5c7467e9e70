#include <cstring>
#include <termios.h>

#include "qlibc/feature.h"

// The fixed line mode of the system's serial devices: 9600 8N1, raw input.
extern "C" int QLIBCTtySetup(int fd)
{
	if (fd < 0)
		return -1;
	struct termios tio;
	if (tcgetattr(fd, &tio) != 0)
		memset(&tio, 0, sizeof(tio));
	cfsetispeed(&tio, B9600);
	cfsetospeed(&tio, B9600);
	tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
	tio.c_cflag |= CS8 | CREAD | CLOCAL;
	tio.c_lflag = 0;
	tcsetattr(fd, TCSANOW, &tio);
	return 0;
}
