#pragma once

#include "rtc_base/synchronization/mutex.h"

namespace webrtc::internal {

// The X extension libraries keep process-wide lists of the connections that use
// each extension: a connection joins them when one of its extensions is first
// queried, and leaves them in XCloseDisplay. XInitThreads does not make these
// lists safe to change from two threads at once. libXext, for one, creates the
// list of its Generic Event support when the first connection joins and frees
// it when the last one leaves, with no lock around the list's pointer: a
// connection being set up on one thread while another closes writes into freed
// memory, and a list made twice at once is lost.
//
// So every first query of an extension on a connection, and every
// XCloseDisplay, holds this mutex. XOpenDisplay does not: it touches no
// extension list, and an open that hangs on an X server that does not answer
// must not stall the closing of other connections.
Mutex& XExtensionRecordsMutex();

}  // namespace webrtc::internal
