#include "app/BuiltInDump.h"

#include <QResource>

static void InitResources() {
    // The resources are linked from a static library: register them explicitly.
    Q_INIT_RESOURCE(velcadi);
}

std::span<const char> BuiltInDump() {
    static const std::span<const char> Dump = [] {
        InitResources();
        // Stored uncompressed (see velcadi.qrc), so data() is the dump itself.
        const QResource resource(QStringLiteral(":/belmic.syx"));
        Q_ASSERT(resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression);
        return std::span<const char>(reinterpret_cast<const char*>(resource.data()),
                                     static_cast<std::size_t>(resource.size()));
    }();
    return Dump;
}
