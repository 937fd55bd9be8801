// Splits a URL into host, port and path.
#pragma once

// *host and *path get allocated NUL-terminated copies (free()); the port is 80 when none is
// given and the path "" when there is none. Returns 0, or -1 (nothing allocated) when the
// port is not a decimal number of 1 to 65535.
int ParseUrl(const char* url, char** host, unsigned short* port, char** path);
