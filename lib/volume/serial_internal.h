// Shared by the serial-number getters.
#ifndef QUORSDK_SERIAL_INTERNAL_H
#define QUORSDK_SERIAL_INTERNAL_H

namespace quorsdk {

// Work buffer of the file readers: at most 35 characters and the NUL.
constexpr int kSerialWorkSize = 36;

// Reads at most 35 bytes of fd into text (zeroed here) and drops one trailing
// newline; 0, or -1 on a read error (errno kept).
int SerialReadFd(int fd, char (&text)[kSerialWorkSize]);

// The length rule: text goes to buf only when it is shorter than len; else buf
// is zeroed and QLIBC_ERR_BAD_PARAMETERS recorded. Always 0.
int SerialCopyOut(const char *text, char *buf, int len);

} // namespace quorsdk

#endif
