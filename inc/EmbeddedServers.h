#pragma once

#include <memory>
#include <string>

#include "p2p/base/stun_server.h"
#include "p2p/base/turn_server.h"
#include "rtc_base/thread.h"

// The embedded STUN server ("-S") and TURN server ("-T"), whose sockets the given thread's loop
// serves. Each start prints where it listens; a server whose socket cannot be made is simply
// absent.

// The address of a TURN text "[user:password@]address": what follows the first "@", up to a
// second one; the whole text when it holds no "@".
std::string turnAddressPart(const std::string& text);

// Null when the UDP socket cannot be bound or the address does not parse.
std::unique_ptr<cricket::StunServer> startStunServer(rtc::Thread* thread,
                                                     const std::string& localstunurl);

// Relays for the user and password of `localturnurl` only; relay sockets are bound to the IP of
// `turnurl`'s address. Null when an address does not parse.
std::unique_ptr<cricket::TurnServer> startTurnServer(rtc::Thread* thread,
                                                     const std::string& localturnurl,
                                                     const std::string& turnurl);
