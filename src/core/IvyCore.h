#pragma once

namespace ivy {

// The version the executables print; the core library's single own symbol.
const char *versionString();

} // namespace ivy
