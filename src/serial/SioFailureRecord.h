#pragma once

// The serial library's record of why the last call on each port failed, shared by both backends:
// a backend fills it where a call fails and clears it on a good open; sio_lastFailure reads it.

#include "serial/sio.h"

// The record of a port from 1 to SIO_MAX_PORT; the caller checks the number.
SioFailure &sio_failureRecord(int port);
