/*
 * Exercises the Event record: its defaults, its setters and the observer letters they send,
 * batches, copying, three-way merging, index ordering, element storage, and the header and content
 * loading rules. Most tests attach a RecordingObserver and compare its calls string, where T, C
 * and S stand for title, content and state changes. Whole records are compared through describe().
 * The outline controller's delegate is the event itself, which is how outline edits reach the
 * event's observers and its modified flag. Saving and both kinds of loading work on element trees
 * built with XtDocument.
 */
#include "StoreTestSupport.h"

#include "model/OutlineItemsController.h"
#include "xml/XtDocument.h"
#include "xml/XtElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <functional>

namespace {

// Details start as an empty but non-null string, while filePath starts null. Version -1 marks a
// record that was never versioned.
TEST(EventTest, StartsWithTheDefaults)
{
    Event event;
    EXPECT_EQ(event.title(), u"New Outline"_qs);
    EXPECT_TRUE(event.filePath().isNull());
    EXPECT_TRUE(event.details().isEmpty() && !event.details().isNull());
    EXPECT_TRUE(event.password().isEmpty());
    EXPECT_TRUE(event.evernoteGUID().isEmpty());
    EXPECT_EQ(event.versionNumber(), -1);
    EXPECT_EQ(event.index(), 0.0f);
    EXPECT_TRUE(event.showCheckboxes());
    EXPECT_FALSE(event.syncWithEvernote());
    EXPECT_EQ(event.updatedInEvernote(), 0);
    EXPECT_FALSE(event.modified());
    EXPECT_FALSE(event.contentLoaded());
    ASSERT_NE(event.outlineItemsController(), nullptr);
    EXPECT_EQ(event.outlineItemsController()->delegate(), &event);
}

// --- setters ---

struct TitleCase {
    QString typed;
    QString stored;
    friend void PrintTo(const TitleCase &c, std::ostream *os) { *os << c.typed.toStdString(); }
};

class TitleCleaningTest : public testing::TestWithParam<TitleCase> {};

// setTitle turns '/' into '_' and drops each line-break character shown here (CR, LF, U+2028,
// U+2029, U+0085), so "x/y\nz" becomes "x_yz". Exactly one title change is sent, and the modified
// flag is left untouched.
TEST_P(TitleCleaningTest, StoresAUsableFileName)
{
    Event event;
    RecordingObserver observer;
    event.addToDelegates(&observer);
    event.setTitle(GetParam().typed);
    EXPECT_EQ(event.title(), GetParam().stored);
    EXPECT_EQ(observer.calls, u"T"_qs);
    EXPECT_FALSE(event.modified()) << "a new title moves the file; it does not make the document unsaved";
}

INSTANTIATE_TEST_SUITE_P(Titles, TitleCleaningTest,
                         testing::Values(TitleCase{u"x/y\nz"_qs, u"x_yz"_qs}, TitleCase{u"a\r\nb"_qs, u"ab"_qs},
                                         TitleCase{u"a\u2028b\u2029c\u0085d"_qs, u"abcd"_qs},
                                         TitleCase{u"//"_qs, u"__"_qs}, TitleCase{u"Plain"_qs, u"Plain"_qs}));

// setTitle compares the raw text with the stored, cleaned title before cleaning it. "x_y" equals
// the stored "x_y" and sends nothing. "x/y" differs, sends T, and cleans back to the same "x_y".
TEST(EventTest, TitleIsComparedAsTyped)
{
    Event event;
    event.setTitle(u"x/y"_qs);
    RecordingObserver observer;
    event.addToDelegates(&observer);
    event.setTitle(u"x_y"_qs);
    EXPECT_EQ(observer.calls, u""_qs) << "the same text again changes nothing";
    event.setTitle(u"x/y"_qs);
    EXPECT_EQ(observer.calls, u"T"_qs) << "the raw text differs from the stored one";
    EXPECT_EQ(event.title(), u"x_y"_qs);
}

// One notifying setter, driven twice with a new value and once more with the same value.
struct SetterCase {
    const char *name;
    std::function<void(Event &, int)> set; // the int picks one of two distinct values
    friend void PrintTo(const SetterCase &c, std::ostream *os) { *os << c.name; }
};

class NotifyingSetterTest : public testing::TestWithParam<SetterCase> {};

// A new value sends one C and sets modified. Repeating it sends nothing and leaves modified false
// after the reset. The second value sends another C.
TEST_P(NotifyingSetterTest, ANewValueIsAContentChangeAndTheSameValueIsNothing)
{
    Event event;
    RecordingObserver observer;
    event.addToDelegates(&observer);
    GetParam().set(event, 1);
    EXPECT_EQ(observer.calls, u"C"_qs);
    EXPECT_TRUE(event.modified());

    event.setModified(false);
    GetParam().set(event, 1);
    EXPECT_EQ(observer.calls, u"C"_qs) << "the same value again sends nothing";
    EXPECT_FALSE(event.modified()) << "and leaves modified as it was";

    GetParam().set(event, 2);
    EXPECT_EQ(observer.calls, u"CC"_qs);
}

// The mappings make 1 a change from the defaults. Checkboxes start true, so v == 2 gives false for
// 1; sync starts false, so v == 1 gives true. Index uses thirds to avoid whole numbers, and
// updated shifts by 40 bits (1 << 40 = 1099511627776) so its values need more than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Setters, NotifyingSetterTest,
    testing::Values(SetterCase{"details", [](Event &e, int v) { e.setDetails(QString::number(v)); }},
                    SetterCase{"password", [](Event &e, int v) { e.setPassword(QString::number(v)); }},
                    SetterCase{"guid", [](Event &e, int v) { e.setEvernoteGUID(QString::number(v)); }},
                    SetterCase{"index", [](Event &e, int v) { e.setIndex(float(v) / 3.0f); }},
                    SetterCase{"checkboxes", [](Event &e, int v) { e.setShowCheckboxes(v == 2); }},
                    SetterCase{"sync", [](Event &e, int v) { e.setSyncWithEvernote(v == 1); }},
                    SetterCase{"updated", [](Event &e, int v) { e.setUpdatedInEvernote(int64_t(v) << 40); }}),
    [](const testing::TestParamInfo<SetterCase> &info) { return std::string(info.param.name); });

// Details start empty but not null, so the first null is a change. The second null is sent as
// well, because a null text never equals another text.
TEST(EventTest, AbsentTextsAreNeverEqual)
{
    Event event;
    RecordingObserver observer;
    event.addToDelegates(&observer);
    event.setDetails(QString());
    EXPECT_TRUE(event.details().isNull()) << "an absent value clears the field";
    event.setDetails(QString());
    EXPECT_EQ(observer.calls, u"CC"_qs) << "texts are compared only when both are present";
}

// A direct set delivers its change while the flag is still raised, so the observer sees true.
// Inside a batch the change waits for endMultipleChanges, and by then the flag is down, so the
// observer sees false.
TEST(EventTest, ChangingUpdatedInEvernoteIsSetOnlyWhileTheChangeIsDelivered)
{
    Event event;
    RecordingObserver observer;
    std::vector<bool> seen;
    observer.onChanged = [&](Event *e) { seen.push_back(e->changingUpdatedInEvernote()); };
    event.addToDelegates(&observer);

    event.setUpdatedInEvernote(1000);
    EXPECT_FALSE(event.changingUpdatedInEvernote());

    event.beginMultipleChanges();
    event.setUpdatedInEvernote(2000);
    event.endMultipleChanges();
    EXPECT_EQ(seen, (std::vector<bool>{true, false})) << "a batch delivers after the flag went back";
}

// --- observers and batches ---

TEST(EventTest, ObserversAreKeptOnceInOrder)
{
    Event event;
    QString calls;
    // Each observer appends its letter on a content change, so calls records the delivery order.
    struct Named : EventObserver {
        QString *calls;
        QChar name;
        void eventChanged(Event *) override { *calls += name; }
        void eventStateChanged(Event *) override {}
        void eventTitleChanged(Event *) override {}
    } a, b;
    a.calls = b.calls = &calls;
    a.name = u'a';
    b.name = u'b';
    // b, then a, then b again and a null: the duplicate and the null are ignored, leaving two
    // observers in the order they were first added.
    event.addToDelegates(&b);
    event.addToDelegates(&a);
    event.addToDelegates(&b);
    event.addToDelegates(nullptr);
    EXPECT_EQ(event.delegates().size(), 2u);
    event.setDetails(u"x"_qs);
    EXPECT_EQ(calls, u"ba"_qs);
    // Removing b leaves only a; removing null changes nothing.
    event.removeFromDelegates(&b);
    event.removeFromDelegates(nullptr);
    event.setDetails(u"y"_qs);
    EXPECT_EQ(calls, u"baa"_qs);
}

TEST(EventTest, AnObserverRemovedDuringDeliveryIsNotCalledAfterwards)
{
    Event event;
    RecordingObserver first, second;
    auto third = std::make_unique<RecordingObserver>();
    RecordingObserver *thirdRaw = third.get();
    // The first observer closes the editor: it removes itself and the second, and the third
    // goes away altogether (removing itself as it must).
    first.onChanged = [&](Event *e) {
        e->removeFromDelegates(&first);
        e->removeFromDelegates(&second);
        e->removeFromDelegates(thirdRaw);
        third.reset();
    };
    event.addToDelegates(&first);
    event.addToDelegates(&second);
    event.addToDelegates(thirdRaw);
    // Delivery must check that each observer is still registered when its turn comes. second was
    // removed and third destroyed during the first call, so calling either would be wrong, and
    // calling third would reach a destroyed object.
    event.setDetails(u"x"_qs);
    EXPECT_EQ(first.calls, u"C"_qs);
    EXPECT_EQ(second.calls, u""_qs);
    EXPECT_TRUE(event.delegates().empty());
}

TEST(EventTest, BatchesDeliverOnceAtTheOutermostEndInTitleContentStateOrder)
{
    Event event;
    RecordingObserver observer;
    event.addToDelegates(&observer);

    // Batches nest by count. Only the outermost end delivers, and it sends each kind of change at
    // most once, in title, content, state order, whatever order the changes happened in. Here the
    // outline edit came first, yet S comes last.
    event.beginMultipleChanges();
    event.outlineItemsController()->addItem(u"A"_qs, {0});
    event.setTitle(u"one"_qs);
    event.setDetails(u"d1"_qs);
    event.beginMultipleChanges();
    event.setTitle(u"two"_qs);
    event.setDetails(u"d2"_qs);
    event.setTitle(u"three"_qs);
    event.endMultipleChanges();
    EXPECT_EQ(observer.calls, u""_qs) << "an inner end delivers nothing";
    event.endMultipleChanges();
    EXPECT_EQ(observer.calls, u"TCS"_qs);

    observer.calls.clear();
    {
        // MultipleChanges begins a batch when constructed and ends it when it leaves scope, so the
        // two additions give a single S.
        Event::MultipleChanges batch(&event);
        event.outlineItemsController()->addItem(u"B"_qs, {1});
        event.outlineItemsController()->addItem(u"C"_qs, {2});
    }
    EXPECT_EQ(observer.calls, u"S"_qs) << "outline edits alone give one state change";

    observer.calls.clear();
    // A new, empty batch delivers nothing, because the previous batch's pending changes were
    // cleared at its end.
    event.beginMultipleChanges();
    event.endMultipleChanges();
    EXPECT_EQ(observer.calls, u""_qs) << "a new batch starts with nothing held back";
}

TEST(EventTest, OutlineEditsMarkModifiedButPresentationChangesDoNot)
{
    Event event;
    RecordingObserver observer;
    event.addToDelegates(&observer);
    // An outline edit sends only S letters, possibly several, and still marks the record modified.
    event.outlineItemsController()->addItem(u"A"_qs, {0});
    EXPECT_FALSE(observer.calls.isEmpty());
    EXPECT_EQ(observer.calls.count(u'S'), observer.calls.size());
    EXPECT_TRUE(event.modified());

    event.setModified(false);
    observer.calls.clear();
    // A bare state notification with no edit sends S but leaves modified false.
    event.outlineItemsController()->notifyAboutStateChanges();
    EXPECT_EQ(observer.calls, u"S"_qs);
    EXPECT_FALSE(event.modified());

    // The event forwards the setting to the outline controller, which holds the flag.
    event.setHideCheckedItems(true);
    EXPECT_TRUE(event.hideCheckedItems());
    EXPECT_TRUE(event.outlineItemsController()->hideCheckedItems());
    EXPECT_TRUE(event.modified()) << "hiding checked items is stored with the outline";
}

// --- copy, merge, order ---

TEST(EventTest, CopyTakesEveryStoredFieldAndADeepOutlineInOneBatch)
{
    Event source;
    source.setTitle(u"Source"_qs);
    source.setDetails(u"d"_qs);
    source.setPassword(u"pw"_qs);
    source.setVersionNumber(7);
    source.setFilePath(u"/docs/Source.tnx"_qs);
    source.setIndex(3.5f);
    source.setShowCheckboxes(false);
    source.setEvernoteGUID(u"g"_qs);
    source.setSyncWithEvernote(true);
    source.setUpdatedInEvernote(1234567890123);
    source.setNoteDigest(u"d1"_qs);
    build(*source.outlineItemsController(), u"A{B,C},D"_qs);
    source.setContentLoaded(true);

    Event copy;
    RecordingObserver observer;
    copy.addToDelegates(&observer);
    // The whole copy runs as one batch: one T and one C, however many fields change. The copy ends
    // up modified, takes contentLoaded and the file path from the source, and its outline
    // controller's delegate is the copy, not the source.
    copy.copyFrom(&source);
    EXPECT_EQ(observer.calls, u"TC"_qs) << "one title and one content change for the whole copy";
    EXPECT_EQ(describe(copy), describe(source));
    EXPECT_TRUE(copy.modified());
    EXPECT_TRUE(copy.contentLoaded());
    EXPECT_EQ(copy.outlineItemsController()->delegate(), &copy);

    // Renaming in the source after the copy leaves the copy's tree as it was, so the items were
    // duplicated rather than shared.
    source.outlineItemsController()->itemAtPath({0})->setTitle(u"changed"_qs);
    EXPECT_EQ(dump(*copy.outlineItemsController()), u"A{B,C},D"_qs) << "the outline is a copy, not shared";

    // A null source is ignored, and the record keeps its title.
    copy.copyFrom(nullptr);
    EXPECT_EQ(copy.title(), u"Source"_qs);
}

// base is the common ancestor, with is the other side's version, and to is the record merged into
// in place. merges is mergeWith's result, and result is the details that to ends with.
struct DetailsMerge {
    QString base, with, to;
    bool merges;
    QString result;
};

class DetailsMergeTest : public testing::TestWithParam<DetailsMerge> {};

TEST_P(DetailsMergeTest, FollowsTheThreeWayRule)
{
    const DetailsMerge &c = GetParam();
    Event base, with, to;
    base.setDetails(c.base);
    with.copyFrom(&base); // versions of one document: the same items
    to.copyFrom(&base);
    with.setDetails(c.with);
    to.setDetails(c.to);
    EXPECT_EQ(base.mergeWith(&with, &to), c.merges);
    EXPECT_EQ(to.details(), c.result);
    // QString equality treats null and empty as equal, so null-ness is checked separately.
    EXPECT_EQ(to.details().isNull(), c.result.isNull());
}

// Both changed differently is a conflict, and to keeps z. Only with changed gives y; only to
// changed keeps z; both making the same change gives y. with clearing details to null wins over an
// unchanged to. The last row shows that null and empty differ: base null, with empty and to z is a
// conflict.
INSTANTIATE_TEST_SUITE_P(Details, DetailsMergeTest,
                         testing::Values(DetailsMerge{u"x"_qs, u"y"_qs, u"z"_qs, false, u"z"_qs},
                                         DetailsMerge{u"x"_qs, u"y"_qs, u"x"_qs, true, u"y"_qs},
                                         DetailsMerge{u"x"_qs, u"x"_qs, u"z"_qs, true, u"z"_qs},
                                         DetailsMerge{u"x"_qs, u"y"_qs, u"y"_qs, true, u"y"_qs},
                                         DetailsMerge{QString(), u"y"_qs, QString(), true, u"y"_qs},
                                         DetailsMerge{u"x"_qs, QString(), u"x"_qs, true, QString()},
                                         DetailsMerge{QString(), u""_qs, u"z"_qs, false, u"z"_qs}));

TEST(EventTest, MergeStopsAtTheFirstConflictAndThenMergesTheOutlines)
{
    // mergeWith walks the fields in order: details merge, then index conflicts. The fields after
    // the conflict, such as sync, are left alone, while earlier merges stay.
    Event base, with, to;
    build(*base.outlineItemsController(), u"A,B"_qs);
    with.copyFrom(&base);
    to.copyFrom(&base);
    with.setDetails(u"new details"_qs);
    with.setIndex(5.0f);
    to.setIndex(6.0f); // both changed the index differently: a conflict
    with.setSyncWithEvernote(true);
    EXPECT_FALSE(base.mergeWith(&with, &to));
    EXPECT_EQ(to.details(), u"new details"_qs) << "fields merged before the conflict stay merged";
    EXPECT_EQ(to.index(), 6.0f);
    EXPECT_FALSE(to.syncWithEvernote()) << "fields after the conflict are not reached";

    // No conflict this time, so both fields and outlines merge. The password comes from with, and
    // the version ends at 5 though both sides moved it from 3. The title is untouched, and the
    // outline combines with's rename of B and to's check of A, which dump shows as [x].
    Event base2, with2, to2;
    build(*base2.outlineItemsController(), u"A,B"_qs);
    with2.copyFrom(&base2);
    to2.copyFrom(&base2);
    base2.setVersionNumber(3);
    with2.setVersionNumber(5);
    to2.setVersionNumber(4);
    with2.setPassword(u"secret"_qs);
    with2.outlineItemsController()->itemAtPath({1})->setTitle(u"B2"_qs);
    to2.outlineItemsController()->itemAtPath({0})->setChecked(CheckState::Checked);
    to2.setTitle(u"kept"_qs);
    EXPECT_TRUE(base2.mergeWith(&with2, &to2));
    EXPECT_EQ(to2.password(), u"secret"_qs);
    EXPECT_EQ(to2.versionNumber(), 5);
    EXPECT_EQ(to2.title(), u"kept"_qs) << "titles are never merged";
    EXPECT_EQ(dump(*to2.outlineItemsController()), u"A[x],B2"_qs);

    // Without one of the other two versions nothing is merged, and mergeWith returns false.
    EXPECT_FALSE(base2.mergeWith(nullptr, &to2));
    EXPECT_FALSE(base2.mergeWith(&with2, nullptr));
}

TEST(EventTest, CompareIndexesSortsTheLargestIndexFirst)
{
    Event low, high, same;
    low.setIndex(1.0f);
    high.setIndex(2.0f);
    same.setIndex(2.0f);
    std::vector<Event *> events{&low, &high};
    // compareIndexes returns -1 when this index is larger, 1 when it is smaller and 0 when they
    // are equal, so sorting by < 0 puts the largest first. A null other gives -1, which places
    // real records ahead.
    std::sort(events.begin(), events.end(), [](Event *a, Event *b) { return a->compareIndexes(b) < 0; });
    EXPECT_EQ(events.front(), &high);
    EXPECT_EQ(high.compareIndexes(&same), 0);
    EXPECT_EQ(low.compareIndexes(&high), 1);
    EXPECT_EQ(high.compareIndexes(&low), -1);
    EXPECT_EQ(low.compareIndexes(nullptr), -1);
}

// --- storage ---

TEST(EventTest, SavesTheTenElementsInOrder)
{
    // The ten elements come in a fixed order, ending with the outline. An empty details and an
    // empty GUID are written as (null), the password goes into Extra as base64, and Index is
    // printed with six decimals. Modified is 1 because the record was modified at the time of
    // saving; saveSelf then clears the flag.
    Event event;
    event.setDetails(u""_qs);
    event.setPassword(u"p\u00e4ss"_qs);
    event.setVersionNumber(4);
    event.setIndex(1.5f);
    event.setUpdatedInEvernote(1700000000123);
    event.setShowCheckboxes(false);
    event.setSyncWithEvernote(true);
    // The main item's ID and a child title that needs escaping show how the outline is written: a
    // null title becomes (null), and an item without children gets an empty ChildItems element.
    event.outlineItemsController()->mainItem()->setEvernoteID(u"M"_qs);
    event.outlineItemsController()->addItem(u"<A & B>"_qs, {0})->setEvernoteID(u"I"_qs);
    ASSERT_TRUE(event.modified());

    XtDocument document(XtElement::elementWithName(u"Event"_qs));
    event.saveSelf(document.rootElement());
    EXPECT_FALSE(event.modified());
    EXPECT_EQ(document.prettyXML(),
              u"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<Event>\n"
              "\t<Details>(null)</Details>\n"
              "\t<EvernoteGUID>(null)</EvernoteGUID>\n"
              "\t<Extra>cMOkc3M=</Extra>\n"
              "\t<VersionNumber>4</VersionNumber>\n"
              "\t<Index>1.500000</Index>\n"
              "\t<UpdatedInEvernote>1700000000123</UpdatedInEvernote>\n"
              "\t<Modified>1</Modified>\n"
              "\t<ShowCheckboxes>0</ShowCheckboxes>\n"
              "\t<SyncWithEvernote>1</SyncWithEvernote>\n"
              "\t<Outline>\n"
              "\t\t<HideCheckedItems>0</HideCheckedItems>\n"
              "\t\t<MainItem>\n"
              "\t\t\t<Title>(null)</Title>\n"
              "\t\t\t<EvernoteID>M</EvernoteID>\n"
              "\t\t\t<Checked>0</Checked>\n"
              "\t\t\t<Expanded>1</Expanded>\n"
              "\t\t\t<ChildItems>\n"
              "\t\t\t\t<ChildItem>\n"
              "\t\t\t\t\t<Title>&lt;A &amp; B&gt;</Title>\n"
              "\t\t\t\t\t<EvernoteID>I</EvernoteID>\n"
              "\t\t\t\t\t<Checked>0</Checked>\n"
              "\t\t\t\t\t<Expanded>1</Expanded>\n"
              "\t\t\t\t\t<ChildItems />\n"
              "\t\t\t\t</ChildItem>\n"
              "\t\t\t</ChildItems>\n"
              "\t\t</MainItem>\n"
              "\t</Outline>\n"
              "</Event>\n"_qs);
    event.saveSelf(nullptr); // nothing to fill: nothing happens
}

// The header reading rules, each row one root's children and the fields it must give.
struct HeaderCase {
    const char *name;
    QByteArray children;
    QString expected; // describe() of the record after loadEvent, on a fresh record
    friend void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }
};

class HeaderReadingTest : public testing::TestWithParam<HeaderCase> {};

// Loads only the header onto a fresh record whose modified flag was cleared first. Loading must
// send nothing and leave modified false.
TEST_P(HeaderReadingTest, ReadsByTheRules)
{
    XtDocument document = XtDocument::documentWithXMLBytes(documentText(GetParam().children));
    ASSERT_NE(document.rootElement(), nullptr);
    Event event;
    RecordingObserver observer;
    event.addToDelegates(&observer);
    event.setModified(false);
    ASSERT_TRUE(event.loadEvent(document.rootElement()));
    EXPECT_EQ(describe(event), GetParam().expected);
    EXPECT_EQ(observer.calls, u""_qs) << "loading notifies nobody";
    EXPECT_FALSE(event.modified());
}

// Builds the expected describe() text by concatenating literals. Title, path and the content
// fields stay at their defaults, because only the header is loaded.
#define FIELDS(details, password, version, index, checkboxes, guid, sync, updated)                                  \
    u"title=New Outline|path=|details=" details "|password=" password "|version=" version "|index=" index           \
     "|checkboxes=" checkboxes "|guid=" guid "|sync=" sync "|updated=" updated "|loaded=0|hide=0|outline="_qs

// Numbers are read up to the first character that does not fit: "42abc" gives 42, "-3.5e1x" gives
// -35, and "x1" gives nothing. "true" turns sync on. A later (null) Details leaves details empty,
// while a later (null) version keeps 5. An unknown Title is ignored, and Details keeps only its
// own text, "a" and "c", dropping the nested element.
INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderReadingTest,
    testing::Values(
        HeaderCase{"OnlyAnOutline", outlineElement(), FIELDS("", "", "-1", "0", "1", "", "0", "0")},
        HeaderCase{"AllFields",
                   "<Details>d</Details><EvernoteGUID>g</EvernoteGUID><Extra>cMOkc3M=</Extra>"
                   "<VersionNumber>12</VersionNumber><Index>2.250000</Index><UpdatedInEvernote>99</UpdatedInEvernote>"
                   "<Modified>1</Modified><ShowCheckboxes>0</ShowCheckboxes><SyncWithEvernote>1</SyncWithEvernote>",
                   FIELDS("d", "p\u00e4ss", "12", "2.25", "0", "g", "1", "99")},
        HeaderCase{"NamesInAnyCase",
                   "<DETAILS>d</DETAILS><versionnumber>3</versionnumber><iNDEX>1.5</iNDEX><showcheckboxes>no</showcheckboxes>",
                   FIELDS("d", "", "3", "1.5", "0", "", "0", "0")},
        HeaderCase{"LaterDuplicateWins",
                   "<VersionNumber>3</VersionNumber><Details>a</Details><VersionNumber>8</VersionNumber><Details>b</Details>",
                   FIELDS("b", "", "8", "0", "1", "", "0", "0")},
        HeaderCase{"NullIsMissing",
                   "<Details>a</Details><Details>(null)</Details><VersionNumber>5</VersionNumber>"
                   "<VersionNumber>(null)</VersionNumber><Extra>(null)</Extra><Index/><ShowCheckboxes>(null)</ShowCheckboxes>",
                   FIELDS("", "", "5", "0", "1", "", "0", "0")},
        HeaderCase{"BooleanReading",
                   "<ShowCheckboxes> -007</ShowCheckboxes><SyncWithEvernote>true</SyncWithEvernote>",
                   FIELDS("", "", "-1", "0", "1", "", "1", "0")},
        HeaderCase{"LeadingNumbers",
                   "<VersionNumber> 42abc</VersionNumber><Index>-3.5e1x</Index><UpdatedInEvernote>x1</UpdatedInEvernote>",
                   FIELDS("", "", "42", "-35", "1", "", "0", "0")},
        // Values too large for their fields saturate instead of overflowing.
        HeaderCase{"OverflowingNumbers",
                   "<VersionNumber>99999999999</VersionNumber><Index>1e400</Index>"
                   "<UpdatedInEvernote>123456789012345678901234567890</UpdatedInEvernote>",
                   FIELDS("", "", "2147483647", "3.40282347e+38", "1", "", "0", "9223372036854775807")},
        HeaderCase{"NegativeOverflow",
                   "<VersionNumber>-99999999999</VersionNumber><Index>-1e400</Index>"
                   "<UpdatedInEvernote>-123456789012345678901234567890</UpdatedInEvernote>",
                   FIELDS("", "", "-2147483648", "-3.40282347e+38", "1", "", "0", "-9223372036854775808")},
        // Characters outside the alphabet are skipped; bytes that are not UTF-8 keep the old
        // password (here: none).
        HeaderCase{"Base64Leniency", "<Extra>cM!Ok c3M\n=*</Extra>", FIELDS("", "p\u00e4ss", "-1", "0", "1", "", "0", "0")},
        HeaderCase{"Base64NotUtf8", "<Extra>/w==</Extra>", FIELDS("", "", "-1", "0", "1", "", "0", "0")},
        HeaderCase{"UnknownAndNested",
                   "<Title>ignored</Title><Details>a<b>hidden</b>c</Details>",
                   FIELDS("ac", "", "-1", "0", "1", "", "0", "0")}),
    [](const testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

#undef FIELDS

// An empty Extra and a (null) Extra both leave the existing password in place. A null root makes
// loadEvent fail.
TEST(EventTest, LoadingTheHeaderKeepsAPasswordThatIsNotStored)
{
    Event event;
    event.setPassword(u"old"_qs);
    XtDocument document = XtDocument::documentWithXMLBytes(documentText("<Extra></Extra><Extra>(null)</Extra>"));
    ASSERT_TRUE(event.loadEvent(document.rootElement()));
    EXPECT_EQ(event.password(), u"old"_qs);
    EXPECT_FALSE(event.loadEvent(nullptr));
}

TEST(EventTest, ContentLoadsFromEveryOutlineAndUnloads)
{
    // loadContent builds the outline from the Outline element without notifying anyone or marking
    // the record modified.
    XtDocument document = XtDocument::documentWithXMLBytes(documentText(outlineElement("A,B")));
    Event event;
    RecordingObserver observer;
    event.addToDelegates(&observer);
    ASSERT_TRUE(event.loadContent(document.rootElement()));
    EXPECT_TRUE(event.contentLoaded());
    EXPECT_EQ(dump(*event.outlineItemsController()), u"A,B"_qs);
    EXPECT_EQ(observer.calls, u""_qs);
    EXPECT_FALSE(event.modified());

    XtDocument other = XtDocument::documentWithXMLBytes(documentText(outlineElement("C")));
    // Once content is loaded, another loadContent returns true but keeps the current outline.
    EXPECT_TRUE(event.loadContent(other.rootElement()));
    EXPECT_EQ(dump(*event.outlineItemsController()), u"A,B"_qs) << "loaded content is not read again";

    // unloadContent empties the outline and keeps the event as the controller's delegate.
    EXPECT_TRUE(event.unloadContent());
    EXPECT_FALSE(event.contentLoaded());
    EXPECT_EQ(dump(*event.outlineItemsController()), u""_qs);
    EXPECT_EQ(event.outlineItemsController()->delegate(), &event);

    XtDocument none = XtDocument::documentWithXMLBytes(documentText("<Details>x</Details>"));
    // A root without an Outline element is accepted yet loads nothing, so contentLoaded stays
    // false. A null root fails.
    EXPECT_TRUE(event.loadContent(none.rootElement()));
    EXPECT_FALSE(event.contentLoaded()) << "no Outline element: nothing was loaded";
    EXPECT_FALSE(event.loadContent(nullptr));
}

} // namespace
