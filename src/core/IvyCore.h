#pragma once

namespace ivy {

// The program's version (the project's, from the build), which `ivy --version` prints; the core
// library's single own symbol.
const char *versionString();

} // namespace ivy
