/*
 * Sets both block sizes through Qt's private QIODevicePrivate, so it depends on the private
 * headers of the Qt in use.
 */
#include "SocketChunks.h"

#include <QAbstractSocket>
#include <QtCore/private/qiodevice_p.h>

namespace vorn {

void setSocketBufferChunk(QAbstractSocket* socket, int bytes)
{
    Q_ASSERT(!socket->isOpen() && bytes > 0);
    auto* d = static_cast<QIODevicePrivate*>(QObjectPrivate::get(socket));
    d->readBufferChunkSize = bytes;
    d->writeBufferChunkSize = bytes;
}

} // namespace vorn
