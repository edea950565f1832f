#pragma once

class QAbstractSocket;

namespace vorn {

// Bytes of each block a socket's read and write buffers take from the heap, set before the socket
// is opened (Qt's default blocks are 16 and 32 KiB per buffer). Reads and writes larger than a
// block still take one block of their own size.
void setSocketBufferChunk(QAbstractSocket* socket, int bytes);

} // namespace vorn
