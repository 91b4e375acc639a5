#include "core/IvyCore.h"

namespace ivy {

const char *versionString()
{
    return IVY_VERSION;
}

} // namespace ivy
