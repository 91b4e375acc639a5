/*
 * Maps paths between the sandbox and cloud folders and turns them into case-folded document keys.
 * relativePathFromFull strips whichever folder a path lies in, trying the sandbox before the
 * cloud: first by an exact-case prefix, then through restAfter with any letter case. The two
 * builders put a folder back in front, so cloudPathForItem and sandboxPathForItem chain both
 * steps. documentKey folds the relative part, and foldedHash hashes that same fold. nested() is
 * cached in m_nested and, when true, turns the exact-case shortcuts off.
 */
#include "cloud/SyncFolders.h"

#include <QDir>

namespace {

// The rest of `path` after `folder` when the path lies inside it; null otherwise.
QString restAfter(const QString &path, const QString &folder, Qt::CaseSensitivity sensitivity)
{
    // The rest must hold more than the separator. With folder "/a", the path "/a/" is rejected and
    // "/a/x" gives "/x".
    if (folder.isEmpty() || path.size() <= folder.size() + 1)
        return {};
    if (!path.startsWith(folder, sensitivity))
        return {};
    if (path.at(folder.size()) != u'/' && !folder.endsWith(u'/'))
        return {};
    // A folder ending in '/' (the root "/" after cleaning) starts the rest one unit earlier, so
    // the rest keeps its leading slash: folder "/" and path "/ab" give "/ab".
    return path.mid(folder.endsWith(u'/') ? folder.size() - 1 : folder.size());
}

} // namespace

QString SyncFolders::clean(const QString &folder)
{
    // QDir("") would resolve to the current directory, so an empty folder stays empty instead.
    if (folder.isEmpty())
        return {};
    return QDir::cleanPath(QDir(folder).absolutePath());
}

QString SyncFolders::fold(QStringView text)
{
    QString folded(text.size(), Qt::Uninitialized);
    QChar *out = folded.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The first non-ASCII unit drops the partial result and folds the whole text with Unicode
        // folding, so no text comes back half-lowered.
        if (c >= 0x80)
            return text.toString().toCaseFolded();
        out[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
    }
    return folded;
}

size_t SyncFolders::foldedHash(QStringView text)
{
    // FNV-1a over the folded UTF-16 units; ASCII is lowered on the way.
    constexpr size_t start = 14695981039346656037ull;
    const auto mix = [](size_t hash, char16_t unit) { return (hash ^ unit) * 1099511628211ull; };
    size_t hash = start;
    for (const QChar unit : text) {
        const char16_t c = unit.unicode();
        // Hashing restarts over fold(text). Any text therefore hashes exactly the units of its
        // fold, which is what the ASCII loop hashes too.
        if (c >= 0x80) {
            hash = start;
            for (const QChar folded : fold(text))
                hash = mix(hash, folded.unicode());
            return hash;
        }
        hash = mix(hash, c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
    }
    return hash;
}

QString SyncFolders::documentKey(const QString &path) const
{
    // The nested() check comes last, so it is computed only once a prefix matches. A path in
    // neither folder gives a null relative path, and that folds to an empty key.
    for (const QString *folder : {&sandbox, &cloud}) {
        if (!folder->isEmpty() && path.size() > folder->size() + 1 && path.at(folder->size()) == u'/'
            && path.startsWith(*folder, Qt::CaseSensitive) && !nested())
            return fold(QStringView(path).mid(folder->size()));
    }
    return fold(relativePathFromFull(path));
}

bool SyncFolders::nested() const
{
    if (m_nested < 0) {
        const QString a = sandbox + u'/';
        const QString b = cloud + u'/';
        // The appended slash keeps "/data/Docs" and "/data/Docs2" apart. Equal folders count as
        // nested.
        m_nested = (!sandbox.isEmpty() && !cloud.isEmpty()
                    && (a.startsWith(b, Qt::CaseInsensitive) || b.startsWith(a, Qt::CaseInsensitive)))
            ? 1
            : 0;
    }
    return m_nested == 1;
}

QString SyncFolders::relativePathFromFull(const QString &path) const
{
    if (path.isEmpty())
        return {};
    // Fast path for the common case, a path spelled exactly as one of the folders (listings and
    // scans build them so): when the folders are not nested it cannot belong to the other one.
    for (const QString *folder : {&sandbox, &cloud}) {
        if (!folder->isEmpty() && path.size() > folder->size() + 1 && path.at(folder->size()) == u'/'
            && path.startsWith(*folder, Qt::CaseSensitive) && !nested())
            return path.mid(folder->size());
    }
    QString rest = restAfter(path, sandbox, Qt::CaseInsensitive);
    if (rest.isNull())
        rest = restAfter(path, cloud, Qt::CaseInsensitive);
    // When both folders fail, rest is null and the result is null.
    return rest.size() > 1 ? rest : QString();
}

QString SyncFolders::fullCloudPathFromRelative(const QString &relative) const
{
    if (relative.isEmpty() || cloud.isEmpty())
        return {};
    // "x.tnx" and "/x.tnx" both give cloud + "/x.tnx".
    return relative.startsWith(u'/') ? QString(cloud + relative) : QString(cloud + u'/' + relative);
}

QString SyncFolders::fullSandboxPathFromRelative(const QString &relative) const
{
    if (relative.isEmpty() || sandbox.isEmpty())
        return {};
    return relative.startsWith(u'/') ? QString(sandbox + relative) : QString(sandbox + u'/' + relative);
}

QString SyncFolders::cloudPathForItem(const QString &path) const
{
    return fullCloudPathFromRelative(relativePathFromFull(path));
}

QString SyncFolders::sandboxPathForItem(const QString &path) const
{
    return fullSandboxPathFromRelative(relativePathFromFull(path));
}

bool SyncFolders::isCloudDocumentsPath(const QString &path) const
{
    // Unlike relativePathFromFull, a path that spells the cloud folder in another letter case is
    // not a cloud path here.
    return !path.isEmpty() && !cloud.isEmpty() && !restAfter(path, cloud, Qt::CaseSensitive).isNull();
}
