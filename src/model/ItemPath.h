#pragma once

#include <vector>

// Child indexes from the main item down to an item: (2) is the third top-level item, (2, 0) its
// first child. The empty path addresses nothing. As an insertion position, a last entry equal to
// the number of children means "append".
using ItemPath = std::vector<int>;
