#pragma once

// An item's check mark. A parent follows its children: Checked when all of them are, Mixed when
// they differ. The stored form writes the number (Checked: 0, 1 or 2); a number outside these
// that a file from elsewhere holds is kept as read and written back unchanged.
enum class CheckState : int { Unchecked = 0, Mixed = 1, Checked = 2 };
