// Inputs far beyond normal use that are still cheap to make: titles as long as a file name can
// be and longer, item titles of 100,000 characters, a document whose file name has the full 255
// bytes. Each gets a clear answer: it works, or it is refused with status 2 and a message.
#include "IvyProcess.h"

#include "collection/DocFileManager.h"
#include "store/EventsArch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Lets gtest print QString values in failure messages, cut to their first 80 characters plus
// "...", so that a failed check on a 100,000-character title stays readable.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.left(80).toStdString() << (text.size() > 80 ? "...\"" : "\"");
}

namespace {

// Counts UTF-8 bytes rather than characters, because the title limit is in bytes: 100 copies of
// QChar(0xE9) are 100 characters but 200 bytes.
qsizetype utf8Bytes(const QString &text)
{
    return text.toUtf8().size();
}

// One row of the parameterised title-fitting test: the input title, the suffix that must survive
// whole, and how much of the title should remain in front of it.
struct Fitting {
    const char *name;
    QString title;
    QString suffix;
    // Counted in UTF-16 units, as QString::left counts them, so a four-byte character counts as
    // two.
    qsizetype expectedTitleChars; // characters of `title` kept
};

void PrintTo(const Fitting &row, std::ostream *os)
{
    *os << row.name;
}

class TitleFittingTest : public ::testing::TestWithParam<Fitting>
{
};

// Each fitted title must be within maxTitleBytes, titleFits must agree, the suffix must be whole
// at the end, and what comes before the suffix must be a prefix of the input cut between
// characters.
TEST_P(TitleFittingTest, CutsWholeCharactersToTheLimit)
{
    const Fitting &row = GetParam();
    const QString fitted = EventsArch::titleFitting(row.title, row.suffix);
    EXPECT_LE(utf8Bytes(fitted), EventsArch::maxTitleBytes);
    EXPECT_TRUE(EventsArch::titleFits(fitted));
    EXPECT_TRUE(fitted.endsWith(row.suffix));
    // Removing the suffix's length from the end leaves the kept part; a cut inside a multi-byte or
    // two-unit character would not equal the input's first expectedTitleChars units.
    EXPECT_EQ(fitted.chopped(row.suffix.size()), row.title.left(row.expectedTitleChars));
}

const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x9D"); // 4 bytes, two UTF-16 units

// The rows assume a 200-byte limit (AsciiOver keeps 200 ASCII characters). 101 two-byte characters
// are 202 bytes, so 100 remain. 70 three-byte ones are 210 bytes and 66 fit (198; a 67th makes
// 201). 51 four-byte ones are 204 bytes, so 50 remain, which is 100 UTF-16 units. " 12" takes 3
// bytes and leaves 197. " 1" after two-byte characters leaves room for 198 bytes, which is 99
// characters.
INSTANTIATE_TEST_SUITE_P(
    Titles, TitleFittingTest,
    ::testing::Values(Fitting{"Short", QStringLiteral("Plan"), QString(), 4},
                      Fitting{"AsciiAtLimit", QString(200, u'a'), QString(), 200},
                      Fitting{"AsciiOver", QString(100000, u'a'), QString(), 200},
                      Fitting{"TwoByteCharactersOver", QString(101, QChar(0xE9)), QString(), 100},
                      Fitting{"ThreeByteCharactersOver", QString(70, QChar(0x4E2D)), QString(), 66},
                      Fitting{"FourByteCharactersOver", emoji.repeated(51), QString(), 100},
                      Fitting{"NumberSuffix", QString(200, u'a'), QStringLiteral(" 12"), 197},
                      Fitting{"SuffixOnAMultiByteBoundary", QString(100, QChar(0xE9)), QStringLiteral(" 1"), 99}),
    [](const ::testing::TestParamInfo<Fitting> &info) { return std::string(info.param.name); });

// The conflict copy keeps its whole mark: only as many of the 300 'x' remain as fit beside the
// mark, so the result fills the limit exactly.
TEST(TitleFittingTest, ConflictCopyOfALongTitleKeepsItsMark)
{
    const QDateTime when(QDate(2024, 1, 2), QTime(3, 4, 5));
    const QString title = DocFileManager::conflictTitle(QString(300, u'x'), when);
    EXPECT_EQ(utf8Bytes(title), EventsArch::maxTitleBytes);
    EXPECT_TRUE(title.endsWith(QStringLiteral(" (conflict 2024-01-02 030405)")));
}

// One device (A) and one container (C), driven through `ivy`; B is a second device.
class IvyLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Each device gets its own data folder named after it inside m_dir, while all devices share
    // the container folder C; this shared folder is what lets A and B synchronise with each other.
    IvyRun ivy(const QString &device, QStringList arguments)
    {
        arguments = QStringList{QStringLiteral("--data"), m_dir.filePath(device), QStringLiteral("--cloud"),
                                m_dir.filePath(QStringLiteral("C"))}
                    + arguments;
        // After the four prepended arguments, index 4 is the command the caller gave (such as
        // "new"), which names the run if it does not finish.
        return runIvy(arguments, arguments.value(4));
    }

    QString ok(const QString &device, const QStringList &arguments)
    {
        const IvyRun run = ivy(device, arguments);
        EXPECT_EQ(run.status, 0) << arguments.value(0).toStdString() << ": " << run.err.toStdString();
        return run.out;
    }

    QStringList list(const QString &device)
    {
        return ok(device, {QStringLiteral("list")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // A document is stored in its device's Documents folder, in a file named after its title with
    // the ".tnx" extension.
    QString documentFile(const QString &device, const QString &title) const
    {
        return m_dir.filePath(device + QStringLiteral("/Documents/") + title + QStringLiteral(".tnx"));
    }

    QTemporaryDir m_dir;
};

TEST_F(IvyLimitsTest, NewTakesTitlesUpToTheLimitAndRefusesLongerOnes)
{
    const QString atLimit = QString(100, QChar(0xE9)); // 100 characters, 200 bytes
    // `new` prints the title it gave the document; at exactly 200 bytes, the title is taken
    // unchanged.
    EXPECT_EQ(ok(QStringLiteral("A"), {QStringLiteral("new"), atLimit}).trimmed(), atLimit);
    EXPECT_TRUE(QFile::exists(documentFile(QStringLiteral("A"), atLimit)));

    // The name is taken: the number fits by shortening the title.
    const QString numbered = ok(QStringLiteral("A"), {QStringLiteral("new"), atLimit}).trimmed();
    // The same title again needs " 1" (2 bytes), so one two-byte character goes: 99 × 2 + 2 = 200
    // bytes.
    EXPECT_EQ(numbered, atLimit.left(99) + QStringLiteral(" 1"));
    EXPECT_TRUE(QFile::exists(documentFile(QStringLiteral("A"), numbered)));

    // One character over (202 bytes) and 100,000 characters are both refused with status 2 rather
    // than shortened.
    for (const QString &tooLong : {QString(atLimit + QChar(0xE9)), QString(100000, u'x')}) {
        const IvyRun run = ivy(QStringLiteral("A"), {QStringLiteral("new"), tooLong});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.contains(QStringLiteral("too long"))) << run.err.toStdString();
    }
    // Neither refused run created a document. The order of `list` is not part of the check, so
    // both sides are sorted.
    QStringList titles = list(QStringLiteral("A"));
    QStringList expected{atLimit, numbered};
    titles.sort();
    expected.sort();
    EXPECT_EQ(titles, expected);
}

TEST_F(IvyLimitsTest, RenameRefusesATitleOverTheLimitAndKeepsTheDocument)
{
    ok(QStringLiteral("A"), {QStringLiteral("new"), QStringLiteral("Plan")});
    // A refused rename must leave the document listed and stored under its old title.
    const IvyRun refused = ivy(QStringLiteral("A"), {QStringLiteral("rename"), QStringLiteral("Plan"), QString(100000, u'x')});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("too long"))) << refused.err.toStdString();
    EXPECT_EQ(list(QStringLiteral("A")), QStringList{QStringLiteral("Plan")});
    EXPECT_TRUE(QFile::exists(documentFile(QStringLiteral("A"), QStringLiteral("Plan"))));

    // 200 one-byte characters are exactly the limit, so this rename goes through and the file
    // follows the new title.
    const QString atLimit(200, u'r');
    ok(QStringLiteral("A"), {QStringLiteral("rename"), QStringLiteral("Plan"), atLimit});
    EXPECT_EQ(list(QStringLiteral("A")), QStringList{atLimit});
    EXPECT_TRUE(QFile::exists(documentFile(QStringLiteral("A"), atLimit)));
}

// Unlike `new`, import does not refuse an over-long title taken from the file's head; it shortens
// it.
TEST_F(IvyLimitsTest, ImportShortensAnOverlongTitleFromTheFile)
{
    const QString title(100000, u't');
    const QString opml = m_dir.filePath(QStringLiteral("long.opml"));
    QFile file(opml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>" + title.toUtf8()
               + "</title></head><body><outline text=\"item\"/></body></opml>");
    file.close();

    const QString imported = ok(QStringLiteral("A"), {QStringLiteral("import"), opml}).trimmed();
    // The title is ASCII, so keeping maxTitleBytes characters keeps exactly maxTitleBytes bytes.
    EXPECT_EQ(imported, title.left(EventsArch::maxTitleBytes));
    EXPECT_TRUE(ok(QStringLiteral("A"), {QStringLiteral("show"), imported}).endsWith(QStringLiteral(" item\n")));
}

TEST_F(IvyLimitsTest, ItemTitlesOfAHundredThousandCharactersKeepAndSynchronise)
{
    // Mixed widths, so characters and bytes differ: 100,000 characters, 150,000 bytes.
    QString title;
    // Every odd pass uses the two-byte QChar(0xE9), so 25,000 two-byte and 75,000 one-byte
    // characters make up the 150,000 bytes.
    for (int i = 0; i < 50000; ++i)
        title += (i % 2 ? QChar(0xE9) : QChar(u'a')) + QString(QChar(u'b'));
    ASSERT_EQ(title.size(), 100000);
    ok(QStringLiteral("A"), {QStringLiteral("new"), QStringLiteral("Long items")});
    ok(QStringLiteral("A"), {QStringLiteral("edit"), QStringLiteral("Long items"), QStringLiteral("add"), QStringLiteral("0"), title});
    // A leaf is shown as "- " and an unchecked box before its title, one line per item.
    const QString shown = QStringLiteral("- \u2610 ") + title + u'\n';
    EXPECT_EQ(ok(QStringLiteral("A"), {QStringLiteral("show"), QStringLiteral("Long items")}), shown);

    // A uploads to the shared container and B then downloads; B's text must match A's character
    // for character, so nothing was cut on the way.
    ok(QStringLiteral("A"), {QStringLiteral("sync"), QStringLiteral("--once")});
    ok(QStringLiteral("B"), {QStringLiteral("sync"), QStringLiteral("--once")});
    EXPECT_EQ(ok(QStringLiteral("B"), {QStringLiteral("show"), QStringLiteral("Long items")}), shown);
}

// An outline nested 100,000 levels deep: every output stays linear in the depth. The text form's
// indentation stops growing (uncapped, the text grew with the square of the depth: some 20 GB).
// scripts/limits measures the time and memory of the same outputs.
TEST_F(IvyLimitsTest, EveryOutputOfAHundredThousandLevelOutlineStaysLinear)
{
    constexpr int depth = 100000;
    const QString opml = m_dir.filePath(QStringLiteral("deep.opml"));
    QFile file(opml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>Deep</title></head><body>");
    // All the opening tags come first and then all the closing ones, so each outline is the only
    // child of the one before and every item is one level deeper.
    for (int i = 0; i < depth; ++i)
        file.write("<outline text=\"t\">");
    for (int i = 0; i < depth; ++i)
        file.write("</outline>");
    file.write("</body></opml>");
    file.close();
    ASSERT_EQ(ok(QStringLiteral("A"), {QStringLiteral("import"), opml}).trimmed(), QStringLiteral("Deep"));

    const QString text = ok(QStringLiteral("A"), {QStringLiteral("show"), QStringLiteral("Deep")});
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), depth);
    // Indentation grows by 4 spaces per level and stops at level 64: the item at level 63 has 252
    // spaces, and every item checked deeper down, the last one included, has 256.
    const QString deepest(4 * 64, u' ');
    EXPECT_EQ(lines[63], QString(4 * 63, u' ') + QStringLiteral("\u25BE \u2610 t"));
    EXPECT_EQ(lines[depth / 2], deepest + QStringLiteral("\u25BE \u2610 t"));
    EXPECT_EQ(lines.back(), deepest + QStringLiteral("- \u2610 t"));

    const QStringList enml{QStringLiteral("show"), QStringLiteral("Deep"), QStringLiteral("--format"), QStringLiteral("enml")};
    // One ENML list element and one OPML outline element per item; dropped or repeated levels
    // would change either count.
    EXPECT_EQ(ok(QStringLiteral("A"), enml).count(QStringLiteral("<li ")), depth);
    const QStringList exported{QStringLiteral("export"), QStringLiteral("Deep"), QStringLiteral("--format"), QStringLiteral("opml")};
    EXPECT_EQ(ok(QStringLiteral("A"), exported).count(QStringLiteral("<outline ")), depth);
}

// A file name of the full 255 bytes, as another system may leave in the shared folder: the
// document arrives, saves and goes back although its temporary files could not carry the name.
TEST_F(IvyLimitsTest, DocumentWithAFullLengthFileNameSavesAndSynchronises)
{
    // Device X makes a real document file, whose bytes are then placed in the container under the
    // long name.
    ok(QStringLiteral("X"), {QStringLiteral("new"), QStringLiteral("Seed")});
    // 251 characters plus ".tnx" give the 255 bytes checked below; this is longer than `new`
    // accepts, yet the title arrives unshortened.
    const QString title = QString(251, u'n');
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("C/Documents"))));
    const QString cloudFile = m_dir.filePath(QStringLiteral("C/Documents/") + title + QStringLiteral(".tnx"));
    ASSERT_EQ(QFile::encodeName(QFileInfo(cloudFile).fileName()).size(), 255);
    ASSERT_TRUE(QFile::copy(documentFile(QStringLiteral("X"), QStringLiteral("Seed")), cloudFile));

    ok(QStringLiteral("A"), {QStringLiteral("sync"), QStringLiteral("--once")});
    EXPECT_EQ(list(QStringLiteral("A")), QStringList{title});
    // This edit makes A save the document under its 255-byte name.
    ok(QStringLiteral("A"), {QStringLiteral("edit"), title, QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("kept")});
    EXPECT_EQ(ok(QStringLiteral("A"), {QStringLiteral("show"), title}), QStringLiteral("- \u2610 kept\n"));

    ok(QStringLiteral("A"), {QStringLiteral("sync"), QStringLiteral("--once")});
    ok(QStringLiteral("B"), {QStringLiteral("sync"), QStringLiteral("--once")});
    EXPECT_EQ(ok(QStringLiteral("B"), {QStringLiteral("show"), title}), QStringLiteral("- \u2610 kept\n"));
}

} // namespace
