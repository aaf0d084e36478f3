/*
 * Translates alsa-lib's negative errno by negating it, so -EBUSY becomes MMSYSERR_ALLOCATED; codes
 * not listed become MMSYSERR_ERROR.
 */
#include "midi/backends/alsa/AlsaSupport.h"

#include <cerrno>

namespace velcadi::midi::alsa {

MMRESULT ResultOf(int error) {
    switch (-error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return MIDIERR_NODEVICE;
    case EBUSY:
        return MMSYSERR_ALLOCATED;
    case ENOMEM:
        return MMSYSERR_NOMEM;
    default:
        return MMSYSERR_ERROR;
    }
}

} // namespace velcadi::midi::alsa
