#pragma once

// Network addresses as port numbers: the transaction engine and the port map speak in numbers,
// so an address given on a command line gets one for this process.

#include "serial/NetAddress.h"

namespace serial {

// The port number that stands for a network address in this process: a port whose port-map
// entry is that address, else the highest free number, given the address for this process
// only. 0 when no number is free.
int portForAddress(const NetAddress &address);
// The port whose port-map entry (or this process's own) is that address, else 0; nothing is
// given a number.
int mappedPortOf(const NetAddress &address);

} // namespace serial
