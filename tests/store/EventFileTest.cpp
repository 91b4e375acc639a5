// The streaming readers and writers of document files against the element-tree rules they
// stand in for.
#include "StoreTestSupport.h"

#include "model/OutlineItemsController.h"
#include "store/EventFile.h"
#include "xml/XtDocument.h"
#include "xml/XtElement.h"
#include "xml/XtReading.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The reference: the file read into elements, checked and applied as Event's element rules say.
struct TreeReading {
    // Set only at the end of each reader, once every step has succeeded. A refused input leaves it
    // false and both strings empty, so it must be checked before the descriptions are compared.
    bool ok = false;
    // describe() of the record after the header step alone, so a disagreement can be pinned on the
    // header reader rather than the outline reader.
    QString header;
    // describe() after the content step as well, taken on the same record, so it also includes the
    // header fields.
    QString content;
};

// The element-tree path. It parses all bytes as UTF-8 and refuses input that is not well formed,
// that has no root, or whose root is not named Event; namesEqual accepts other letter case, which
// the EVENT case relies on. It then runs loadEvent and loadContent on one record, describing it
// after each.
TreeReading readWithTree(const QByteArray &bytes)
{
    TreeReading result;
    XtDocument document = XtDocument::documentWithXMLBytes(bytes, XtParser::Encoding::Utf8);
    const XtElement *root = document.rootElement();
    if (!document.wellFormed() || !root || !XtReading::namesEqual(root->name(), "Event"))
        return result;
    Event event;
    event.loadEvent(root);
    result.header = describe(event);
    event.loadContent(root);
    result.content = describe(event);
    result.ok = true;
    return result;
}

// The streaming path under test. readHeader collects stored fields, which loadEventFields applies.
// readContent then fills a fresh outline controller and reports through found whether the file had
// an Outline element at all.
TreeReading readStreaming(const QByteArray &bytes)
{
    TreeReading result;
    std::vector<Event::StoredField> fields;
    if (!EventFile::readHeader(bytes, fields))
        return result;
    Event event;
    event.loadEventFields(fields);
    result.header = describe(event);
    auto outline = std::make_unique<OutlineItemsController>();
    bool found = false;
    if (!EventFile::readContent(bytes, outline.get(), &found))
        return result;
    // Adopting only when found keeps the streaming record in step with the tree path, whose
    // loadContent leaves contentLoaded false when there is no Outline element.
    if (found)
        event.adoptLoadedContent(std::move(outline));
    result.content = describe(event);
    result.ok = true;
    return result;
}

// name is also the gtest parameter name, through the name-generator lambda, so it must stay unique
// and made only of letters, digits and underscores.
struct FileCase {
    const char *name;
    QByteArray bytes;
    friend void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }
};

// Written out by cases that build their own root instead of going through documentText, such as
// the upper-case EVENT root.
const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

class StreamingAgreesWithTreeTest : public testing::TestWithParam<FileCase> {};

// Both readers must accept each file and give the same record after each stage; the answer itself
// is not fixed, only the agreement.
TEST_P(StreamingAgreesWithTreeTest, HeaderAndContent)
{
    const TreeReading tree = readWithTree(GetParam().bytes);
    const TreeReading streaming = readStreaming(GetParam().bytes);
    // ASSERT rather than EXPECT: after a refused reading both descriptions are empty, would
    // compare equal and would hide the failure.
    ASSERT_TRUE(tree.ok);
    ASSERT_TRUE(streaming.ok);
    EXPECT_EQ(streaming.header, tree.header);
    EXPECT_EQ(streaming.content, tree.content);
}

// Each case targets a place where a byte scan could part from the parser: marks repeated after the
// outline, names in other case, two outlines, outline tags inside comments, CDATA or a field,
// attributes, a self-closing outline, fields injected by a DOCTYPE entity, (null) values and
// duplicates, stray text, and a UTF-8 byte order mark.
INSTANTIATE_TEST_SUITE_P(
    TrickyFiles, StreamingAgreesWithTreeTest,
    testing::Values(
        FileCase{"Plain", documentText("<Details>d</Details><VersionNumber>3</VersionNumber>" + outlineElement("A,B")
                                       + "<Index>2</Index>")},
        FileCase{"VersionMarksAfterTheOutline",
                 documentText("<Details>d</Details><VersionNumber>3</VersionNumber><Modified>1</Modified>"
                              + outlineElement() + "<VersionNumber>4</VersionNumber><Modified>0</Modified>")},
        FileCase{"NamesInOtherCase",
                 declaration + "<EVENT><details>x</details><OUTLINE><HIDECHECKEDITEMS>1</HIDECHECKEDITEMS><mainitem>"
                     "<childitems><childitem><title>Q</title></childitem></childitems></mainitem></OUTLINE>"
                     "<versionNUMBER>6</versionNUMBER></EVENT>"},
        FileCase{"TwoOutlinesWithAFieldBetween",
                 documentText(outlineElement("A") + "<Details>between</Details>" + outlineElement("B,C"))},
        FileCase{"LowerCaseOutlineBesideTheOutline",
                 documentText(outlineElement("A") + "<outline><MainItem><ChildItems><ChildItem><Title>Z</Title>"
                              "</ChildItem></ChildItems></MainItem></outline><Index>7</Index>")},
        FileCase{"OutlineInAComment",
                 documentText("<!-- <Outline> --><Details>d</Details><!-- </Outline> -->" + outlineElement("X"))},
        FileCase{"OnlyCommentedOutline", documentText("<Details>d</Details><!-- <Outline></Outline> -->")},
        FileCase{"OutlineInCData", documentText("<Details><![CDATA[<Outline>]]></Details><Index>1</Index>"
                                                "<Extra><![CDATA[</Outline>]]></Extra>")},
        FileCase{"OutlineInsideAField",
                 documentText("<Details>a" + outlineElement("N") + "b</Details><VersionNumber>2</VersionNumber>")},
        FileCase{"OutlineWithAttributes",
                 documentText("<Outline kind=\"x\"><MainItem><ChildItems><ChildItem><Title>K</Title></ChildItem>"
                              "</ChildItems></MainItem></Outline><Index>3</Index>")},
        FileCase{"EmptyOutline", documentText("<Outline/><Details>after</Details>")},
        FileCase{"EntitiesFromADocumentType",
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE Event [<!ENTITY v \"<VersionNumber>9</VersionNumber>\">]>\n"
                 "<Event>&v;" + outlineElement("E") + "</Event>"},
        FileCase{"NullsAndDuplicates",
                 documentText("<Details>(null)</Details><Extra>cA==</Extra><Extra>(null)</Extra>" + outlineElement()
                              + "<Details>late</Details><SyncWithEvernote>yes</SyncWithEvernote>")},
        FileCase{"TextAroundFields",
                 documentText("stray <Details>  spaced  </Details> text " + outlineElement() + " tail")},
        FileCase{"ByteOrderMark", "\xEF\xBB\xBF" + documentText("<Details>bom</Details>" + outlineElement())}),
    [](const testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

// Malformed input: both readers refuse it.
class MalformedFileTest : public testing::TestWithParam<FileCase> {};

// Every entry point must refuse the same input: the tree reader, both streaming readers, and the
// version-mark rewrite, whose empty optional is its refusal. found is not needed here, so nullptr
// is passed.
TEST_P(MalformedFileTest, IsRefused)
{
    EXPECT_FALSE(readWithTree(GetParam().bytes).ok);
    std::vector<Event::StoredField> fields;
    EXPECT_FALSE(EventFile::readHeader(GetParam().bytes, fields));
    OutlineItemsController outline;
    EXPECT_FALSE(EventFile::readContent(GetParam().bytes, &outline, nullptr));
    EXPECT_FALSE(EventFile::withVersionMarks(GetParam().bytes, 3).has_value());
}

// Reused below: the truncated cases cut it, and HeaderLoadDoesNotVouchForTheOutline damages one of
// its titles.
const QByteArray wellFormed = documentText("<Details>d</Details>" + outlineElement("A,B") + "<Index>1</Index>");

// The truncations stop inside the outline (just before the second title), inside a tag after it
// (indexOf plus 3 keeps only "<In"), and three bytes short of the end. NotUtf8 holds a lone 0xE9
// byte, which is invalid under a UTF-8 reading. DeclaredLatin1 declares an encoding other than
// UTF-8. Garbage passes its length, 14, explicitly so the leading NUL byte and everything after it
// are kept.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFileTest,
    testing::Values(FileCase{"Empty", ""}, FileCase{"Blank", "  \n"},
                    FileCase{"TruncatedInTheOutline", wellFormed.first(wellFormed.indexOf("<Title>B"))},
                    FileCase{"TruncatedAfterTheOutline", wellFormed.first(wellFormed.indexOf("<Index>") + 3)},
                    FileCase{"TruncatedAtTheEnd", wellFormed.chopped(3)},
                    FileCase{"NotUtf8", documentText("<Details>caf\xE9</Details>" + outlineElement())},
                    FileCase{"DeclaredLatin1",
                             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Event><Details>caf\xE9</Details></Event>"},
                    FileCase{"WrongRoot", "<Outline>" + outlineElement() + "</Outline>"},
                    FileCase{"TwoRoots", documentText("") + "<Event/>"},
                    FileCase{"Garbage", QByteArray("\x00\x01\x02garbage<<>>", 14)}),
    [](const testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

// The fixture documents (also the fuzzer's seeds) and every input the fuzzer ever failed on
// (tests/data/store/fuzz-regressions): both readers agree, and whatever loads saves stably.
TEST(EventFileTest, FixtureFilesReadTheSameEitherWay)
{
    // Counts the files visited, so an empty or misplaced data folder fails the final check instead
    // of passing with nothing tested.
    int files = 0;
    for (const char *folder : {"documents", "fuzz-regressions"}) {
        const QDir dir(QStringLiteral(IVY_TEST_DATA "/store/") + QLatin1String(folder));
        for (const QString &name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            ++files;
            const QByteArray bytes = readAll(dir.filePath(name));
            const TreeReading tree = readWithTree(bytes);
            const TreeReading streaming = readStreaming(bytes);
            // Fuzz regressions may be inputs that both readers must refuse. For those, agreement
            // on the refusal is the whole check, so they skip the save round trip.
            EXPECT_EQ(streaming.ok, tree.ok);
            if (!tree.ok)
                continue;
            EXPECT_EQ(streaming.header, tree.header);
            EXPECT_EQ(streaming.content, tree.content);

            // Save round trip: load through the streaming readers, serialize, load the saved bytes
            // and serialize again. The second output must equal the first, so whatever one save
            // normalizes stays fixed afterwards, even when the first save differs from the fixture
            // bytes.
            Event event;
            std::vector<Event::StoredField> fields;
            ASSERT_TRUE(EventFile::readHeader(bytes, fields));
            event.loadEventFields(fields);
            auto outline = std::make_unique<OutlineItemsController>();
            bool found = false;
            ASSERT_TRUE(EventFile::readContent(bytes, outline.get(), &found));
            event.adoptLoadedContent(std::move(outline));
            const QByteArray saved = EventFile::serialize(event);
            Event again;
            ASSERT_TRUE(EventFile::readHeader(saved, fields));
            again.loadEventFields(fields);
            outline = std::make_unique<OutlineItemsController>();
            ASSERT_TRUE(EventFile::readContent(saved, outline.get(), &found));
            again.adoptLoadedContent(std::move(outline));
            EXPECT_EQ(EventFile::serialize(again), saved);
        }
    }
    // Both folders together must have supplied at least six files.
    EXPECT_GE(files, 6);
}

// Large documents have their fields read without holding the file: the result must be the one of
// reading the whole file, also when a tag of the outline straddles two pieces of the scan.
TEST(EventFileTest, HeaderOfALargeFileReadsAsTheWholeFile)
{
    // 1 << 20 = 1048576 bytes. Tags are placed around this offset so that they straddle the
    // boundary between the first and second piece of the file scan.
    constexpr qsizetype piece = 1 << 20;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"large.tnx"_qs);
    // Compares field lists by the record they produce rather than element by element, so orders or
    // duplicates that resolve the same way do not count as differences.
    const auto headerOf = [](const std::vector<Event::StoredField> &fields) {
        Event event;
        event.loadEventFields(fields);
        return describe(event);
    };
    // Writes the bytes to disk, then reads the header both from memory and from the file. The two
    // reads must agree on success and, when they succeed, on the resulting record.
    const auto check = [&](const QByteArray &bytes, const char *what) {
        SCOPED_TRACE(what);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        std::vector<Event::StoredField> whole;
        std::vector<Event::StoredField> scanned;
        const bool wholeOk = EventFile::readHeader(bytes, whole);
        EXPECT_EQ(EventFile::readHeaderFromFile(path, scanned), wholeOk);
        if (wholeOk) {
            EXPECT_EQ(headerOf(scanned), headerOf(whole));
        }
    };
    // A document whose tag `tag` starts at file offset `at` (a long title or details moves it).
    const auto documentWithTagAt = [](const char *tag, qsizetype at, bool detailsMove) {
        Event event;
        event.setContentLoaded(true);
        event.setDetails(u"details"_qs);
        // withVersionMarks appends the marks after the outline, just before </Event>, so the scan
        // must cross the whole outline to reach the version.
        event.setVersionNumber(41);
        build(*event.outlineItemsController(), u"a,b"_qs);
        QByteArray bytes;
        qsizetype length = 1000;
        for (int round = 0; round < 3; ++round) {
            // For the start tag, the details before the outline move it, and a title a full piece
            // long keeps the outline reaching past the boundary.
            if (detailsMove) {
                event.setDetails(QString(length, u'd'));
                event.outlineItemsController()->itemAtPath({1})->setTitle(QString(piece, u'x'));
            } else {
                event.outlineItemsController()->itemAtPath({1})->setTitle(QString(length, u'x'));
            }
            bytes = *EventFile::withVersionMarks(EventFile::serialize(event), 42);
            length += at - bytes.indexOf(tag);
        }
        // Fails the case if three rounds did not bring the tag onto the wanted offset.
        EXPECT_EQ(bytes.indexOf(tag), at);
        return bytes;
    };
    // Offsets run from ten bytes before the boundary to one byte after. The 10-byte "</Outline>"
    // goes from ending exactly at the boundary, through every split of it, to starting at or just
    // past the boundary; the 9-byte "<Outline>" gets the same cover.
    for (qsizetype shift = -10; shift <= 1; ++shift) {
        check(documentWithTagAt("</Outline>", piece + shift, false), "end tag across pieces");
        check(documentWithTagAt("<Outline>", piece + shift, true), "start tag across pieces");
    }
    // Adds a second outline and a later Details after the large one. The scan must not stop at the
    // first outline, because the later Details overrides the earlier one, as later duplicates do
    // in the header rules.
    QByteArray twoOutlines = documentWithTagAt("</Outline>", piece + 100, false);
    twoOutlines.replace("</Event>", "<Outline><MainItem/></Outline><Details>late</Details></Event>");
    check(twoOutlines, "two outlines");
    // Lower-case outline tags, which the parser accepts; the scan must find them the same way.
    QByteArray otherCase = documentWithTagAt("</Outline>", piece + 100, false);
    otherCase.replace("<Outline>", "<outline>").replace("</Outline>", "</outline>");
    check(otherCase, "another letter case");
    // Two pieces of bytes that are not XML: both reads must refuse them.
    check(QByteArray(2 * piece, 'z'), "not XML");
}

TEST(EventFileTest, TextInOtherEncodingsIsRefused)
{
    // The parser would follow a UTF-16 byte order mark; document files are UTF-8 only.
    const QByteArray utf16("\xFF\xFE<\0E\0v\0e\0n\0t\0/\0>\0", 18);
    // The explicit length, 18, keeps the NUL bytes of each UTF-16 unit.
    std::vector<Event::StoredField> fields;
    EXPECT_FALSE(EventFile::readHeader(utf16, fields));
    OutlineItemsController outline;
    EXPECT_FALSE(EventFile::readContent(utf16, &outline, nullptr));
    EXPECT_FALSE(EventFile::withVersionMarks(utf16, 3).has_value());
}

TEST(EventFileTest, HeaderLoadDoesNotVouchForTheOutline)
{
    // The price of reading headers without parsing outlines: damage inside the outline is seen
    // only by the content load.
    QByteArray damaged = wellFormed;
    // A misspelled end tag inside the outline makes the file not well formed. readHeader skips
    // outlines and still accepts it; only readContent sees the damage.
    damaged.replace("<Title>B</Title>", "<Title>B</Titel>");
    std::vector<Event::StoredField> fields;
    EXPECT_TRUE(EventFile::readHeader(damaged, fields));
    OutlineItemsController outline;
    EXPECT_FALSE(EventFile::readContent(damaged, &outline, nullptr));
}

TEST(EventFileTest, SerializeIsSaveSelfAndPrettyXML)
{
    // serialize must give exactly saveSelf's tree printed as pretty UTF-8. The values stress
    // escaping (&, <, quotes, tab, newline), characters beyond the BMP, INT32_MAX, a negative
    // float and -1, plus a null-titled item added at top-level position 2, after A and E.
    Event event;
    event.setDetails(u"line one\n\ttab & <b> \"q\" 'a' \u00fc\u4e2d\U0001F600"_qs);
    event.setPassword(u"pa\u00dfword"_qs);
    event.setEvernoteGUID(u"guid"_qs);
    event.setVersionNumber(2147483647);
    event.setIndex(-123456.789f);
    event.setUpdatedInEvernote(-1);
    event.setSyncWithEvernote(true);
    event.setNoteDigest(u"0f1e"_qs);
    build(*event.outlineItemsController(), u"A{B{C},D},E"_qs);
    event.outlineItemsController()->itemAtPath({0, 0})->setChecked(CheckState::Checked);
    event.outlineItemsController()->addItem(QString(), {2});

    XtDocument document(XtElement::elementWithName(u"Event"_qs));
    event.saveSelf(document.rootElement());
    // saveSelf above wrote Modified 1 and then cleared the flag. Setting the flag again gives
    // serialize the same state, so both outputs carry Modified 1, and serialize must clear the
    // flag just as saveSelf does.
    event.setModified(true);
    EXPECT_EQ(EventFile::serialize(event), document.prettyXMLUtf8());
    EXPECT_FALSE(event.modified());

    // And it reads back to the same record.
    const QByteArray bytes = EventFile::serialize(event);
    const TreeReading back = readStreaming(bytes);
    ASSERT_TRUE(back.ok);
    // The streamed record adopted content, so describe() reports it as loaded; the saved record
    // needs the same flag to compare equal.
    event.setContentLoaded(true);
    EXPECT_EQ(back.content, describe(event));
    // The note digest, written only when known, sits before the outline, where the version marks'
    // reader without a parser still takes the file.
    EXPECT_TRUE(bytes.contains("\t<SyncWithEvernote>1</SyncWithEvernote>\n\t<NoteDigest>0f1e</NoteDigest>\n\t<Outline>"));
    bool modified = false;
    // readVersionNumber scans the bytes without a parser and still finds INT32_MAX with the digest
    // present.
    EXPECT_EQ(EventFile::readVersionNumber(bytes, &modified), 2147483647);
    // An empty digest leaves the element out entirely.
    event.setNoteDigest(QString());
    EXPECT_FALSE(EventFile::serialize(event).contains("NoteDigest"));
}

TEST(EventFileTest, VersionMarksRewriteAgreesWithTheTree)
{
    // Marks before and after the outline, one of them in other case, a (null) version, and an
    // unknown element with an attribute and a child, which the rewrite must keep as the tree would
    // print it.
    const QByteArray file = documentText("<VersionNumber>4</VersionNumber><Modified>1</Modified><Details>d</Details>"
                                         + outlineElement("A") + "<modified>1</modified><VersionNumber>(null)</VersionNumber>"
                                         + "<Unknown a=\"1\">x<y/></Unknown>");
    // The reference edit on elements.
    XtDocument document = XtDocument::documentWithXMLBytes(file);
    XtElement *root = document.rootElement();
    // Collected first and removed afterwards, since removing children while iterating
    // childElements would disturb the loop.
    std::vector<const XtElement *> marks;
    for (const auto &child : root->childElements()) {
        if (XtReading::namesEqual(child->name(), "VersionNumber") || XtReading::namesEqual(child->name(), "Modified"))
            marks.push_back(child.get());
    }
    for (const XtElement *mark : marks)
        root->removeChild(mark);
    // -1 asks for the next version. The (null) version counts as missing, so the last real one is
    // 4, and the rewrite writes 5, with Modified 0, after all other children.
    root->addChild(XtElement::elementWithName(u"VersionNumber"_qs))->appendValue(u"5"_qs);
    root->addChild(XtElement::elementWithName(u"Modified"_qs))->appendValue(u"0"_qs);

    const std::optional<QByteArray> rewritten = EventFile::withVersionMarks(file, -1);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(*rewritten, document.prettyXMLUtf8());
    EXPECT_TRUE(rewritten->endsWith("\t<VersionNumber>5</VersionNumber>\n\t<Modified>0</Modified>\n</Event>\n"));

    // An explicit version is written as given.
    EXPECT_TRUE(EventFile::withVersionMarks(file, 9)->contains("<VersionNumber>9</VersionNumber>"));
    // From 2147483647, the next version stays 2147483647.
    const QByteArray atLimit = documentText("<VersionNumber>2147483647</VersionNumber>");
    EXPECT_TRUE(EventFile::withVersionMarks(atLimit, -1)->contains("<VersionNumber>2147483647</VersionNumber>"))
        << "the next version of the largest one saturates instead of overflowing";
}

TEST(EventFileTest, VersionMarksReadWithoutAParserAgreeWithTheParser)
{
    // Files in our own shape are read by a plain scan; whatever the scan accepts must read as the
    // parser reads it, and every damaged variant must still get the parser's answer.
    std::vector<QByteArray> files;
    const QDir dir(QStringLiteral(IVY_TEST_DATA "/store/documents"));
    for (const QString &name : dir.entryList(QDir::Files))
        files.push_back(readAll(dir.filePath(name)));
    // Files in the writer's own shape: freshly serialized with the marks before the outline,
    // rewritten once with the marks at the end, and rewritten twice.
    Event event;
    event.setDetails(u"plain details"_qs);
    event.setModified(true);
    event.outlineItemsController()->addItem(u"item"_qs, {0});
    const QByteArray saved = EventFile::serialize(event);
    files.push_back(saved);
    files.push_back(*EventFile::withVersionMarks(saved, 7));
    files.push_back(*EventFile::withVersionMarks(*EventFile::withVersionMarks(saved, 7), -1));

    // The parser's answer is readHeader followed by versionNumber, or -1 when readHeader refuses.
    // When that yields -1 with no fields, the scan must also report modified as false.
    auto expectAgreement = [](const QByteArray &bytes) {
        std::vector<Event::StoredField> fields;
        bool parsedModified = false;
        const int32_t parsed = EventFile::readHeader(bytes, fields) ? EventFile::versionNumber(fields, &parsedModified) : -1;
        bool modified = false;
        EXPECT_EQ(EventFile::readVersionNumber(bytes, &modified), parsed) << bytes.left(400).toStdString();
        EXPECT_EQ(modified, parsed == -1 && fields.empty() ? false : parsedModified);
    };
    // A fixed linear congruential sequence makes the damaged files the same on every run, so
    // failures reproduce.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    // Bytes that open or close markup, whitespace, a control byte, a lone UTF-8 lead byte, a
    // digit, and letters that can change a tag name or a number.
    const char replacements[] = {'<', '>', '&', ']', '\t', '\n', ' ', '/', 'x', '\x01', '\xC3', '9', '(', 'V'};
    for (const QByteArray &file : files) {
        expectAgreement(file);
        for (int round = 0; round < 300; ++round) {
            QByteArray damaged = file;
            const qsizetype at = qsizetype(next() % uint32_t(file.size()));
            damaged[at] = replacements[next() % sizeof replacements];
            expectAgreement(damaged);
        }
    }
    // The modified output is optional: with nullptr, the version still reads as 7.
    EXPECT_EQ(EventFile::readVersionNumber(*EventFile::withVersionMarks(saved, 7), nullptr), 7);
}

} // namespace
