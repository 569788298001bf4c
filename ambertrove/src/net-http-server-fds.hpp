#pragma once
// Descriptors for the HTTP server. A busy server takes every descriptor the process may have
// for its connections (the listener accepts while any is free); a request that then cannot
// open its file would be refused. A few descriptors are therefore held in reserve: an open
// that fails for want of a descriptor gives one of them up and tries again, and the reserve
// takes descriptors back as the server closes its files and connections.

namespace ambertrove {

// Raises the soft limit on open descriptors to the hard limit, and fills the reserve. Cheap
// to call again.
void prepareDescriptors();

// open(2) and dup(2), drawing on the reserve when the process has no descriptor left. The
// descriptor is closed with closeReserved.
int openReserved(const char* path, int flags);
int dupReserved(int fd);
// close(2), then the freed descriptor goes back to the reserve if it is short.
void closeReserved(int fd);
// Fills the reserve again where descriptors have come free; call after closing a connection.
void refillReserve();

// Descriptors the reserve holds now (for tests).
int reservedDescriptors();

} // namespace ambertrove
