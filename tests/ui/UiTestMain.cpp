// The test main of the screen tests: the real screens, rendered offscreen (OffscreenApplication).
#include "UiHarness.h"

#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(IvyNotesPlugin)

int main(int argc, char **argv)
{
    OffscreenApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
