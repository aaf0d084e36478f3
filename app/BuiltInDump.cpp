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
        const QResource Resource(QStringLiteral(":/belmic.syx"));
        Q_ASSERT(Resource.isValid() && Resource.compressionAlgorithm() == QResource::NoCompression);
        return std::span<const char>(reinterpret_cast<const char*>(Resource.data()),
                                     static_cast<std::size_t>(Resource.size()));
    }();
    return Dump;
}
