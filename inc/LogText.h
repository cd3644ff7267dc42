#pragma once

#include <string>
#include <string_view>

// Bytes that came from a peer, made safe to put in a log line: every byte
// outside printable ASCII becomes "\n", "\r", "\t" or "\xNN", and a backslash
// becomes "\\", so that a peer can neither end the line and forge the next one,
// nor send terminal controls, nor fake an escape.
std::string escapeForLog(std::string_view bytes);
