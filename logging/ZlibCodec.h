#pragma once

#include <QByteArray>

#include <optional>

namespace vorn {

// zlib-format deflate at the default level. Reuses one stream per thread.
QByteArray zlibDeflate(const QByteArray& data);

// zlib-format inflate; nothing when the data is not a complete zlib stream or would inflate past
// maxSize bytes.
std::optional<QByteArray> zlibInflate(const QByteArray& data, qsizetype maxSize);

} // namespace vorn
