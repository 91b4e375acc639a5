#include "core/IvyCore.h"

namespace ivy {

const char *versionString()
{
    return "0.1";
}

} // namespace ivy
