// The test main of the screen tests: the real screens, rendered offscreen by the software
// renderer, with the note service's keychain in memory.
#include "noteservice/auth/KeychainVault.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(IvyNotesPlugin)

int main(int argc, char **argv)
{
    // File coordination locks of this run stay in this run's own folder (see QtTestMain.cpp).
    QTemporaryDir runFolder;
    if (runFolder.isValid())
        qputenv("TMPDIR", QFile::encodeName(runFolder.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    KeychainVault::useMemoryBackend();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
