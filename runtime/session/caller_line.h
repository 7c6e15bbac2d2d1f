// What the emulated PC's COM1 is wired to for a text drop file's caller:
//   an inherited socket N    fd:N,N,telnet-negotiated,keep-open (raw: fd:N,N,keep-open)
//   an inherited tty N       serial-fd:N,keep-open
//   a COM port               fd:0,1,keep-open (the caller on standard input and output)
// The host has negotiated telnet already, so nothing is negotiated again;
// keep-open leaves the connection to the host when the door ends.
#pragma once

#include <string>

#include "runtime/session/caller_facts.h"
#include "runtime/session/door_options.h"

// Empty for a local caller.
std::string CallerLineDescription(const CallerFacts& facts, SocketSpeech speech);
