// Arbitrary bytes as a document file: every load, the version-mark read and rewrite, and a
// save of what was loaded. Besides crashes and undefined behaviour it checks:
// - the streaming readers give what the element tree and Event's element rules give;
// - a rewritten file (version marks) and a saved file read back completely;
// - saving what was read is stable: save, read, save gives the same bytes.
#include "FuzzSupport.h"

#include "model/OutlineItemsController.h"
#include "platform/Paths.h"
#include "store/Event.h"
#include "store/EventFile.h"
#include "store/EventsArch.h"
#include "store/EventsArchDelegate.h"
#include "xml/XtDocument.h"
#include "xml/XtElement.h"
#include "xml/XtReading.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

QString documentPath;

struct Delegate final : EventsArchDelegate {
    std::vector<std::unique_ptr<Event>> events;
    Event *newEvent() override
    {
        events.push_back(std::make_unique<Event>());
        return events.back().get();
    }
    bool isFileSynced(const QString &) override { return true; }
    void resolveConflictBetweenLoadedAndSandbox(const QString &) override {}
};

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// The record as a file, without the identifiers that loading invents for items stored without
// one (they are random, so two loads of such a file differ there and only there).
QByteArray comparable(Event &event)
{
    const bool modified = event.modified();
    QByteArray bytes = EventFile::serialize(event);
    event.setModified(modified);
    QByteArray out;
    for (const QByteArray &line : bytes.split('\n')) {
        if (!line.contains("<EvernoteID>"))
            out += line + '\n';
    }
    return out;
}

// The parser turns a carriage return in text into a line feed, so text holding one reads back
// with a line feed in its place.
QByteArray withLineFeeds(QByteArray bytes)
{
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
    return bytes;
}

bool writeInput(const uint8_t *data, size_t size)
{
    QFile file(documentPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Paths::setDataDirectory(FuzzSupport::scratchFolder("fuzz_document_load"));
    QDir().mkpath(Paths::documentsDirectory());
    documentPath = Paths::documentsDirectory() + QStringLiteral("/Fuzz.tnx");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // The reference reading: element tree + Event's element rules.
    const XtDocument document = XtDocument::documentWithXMLBytes(bytes, XtParser::Encoding::Utf8);
    const XtElement *root = document.rootElement();
    const bool foreignBom = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    const bool treeOk = !bytes.isEmpty() && !foreignBom && document.wellFormed() && root
                        && XtReading::namesEqual(root->name(), "Event");

    std::vector<Event::StoredField> fields;
    const bool headerOk = EventFile::readHeader(bytes, fields);
    auto outline = std::make_unique<OutlineItemsController>();
    bool foundOutline = false;
    const bool contentOk = EventFile::readContent(bytes, outline.get(), &foundOutline);
    check(contentOk == treeOk, "the content reader accepts exactly the well-formed documents");
    if (treeOk) {
        check(headerOk, "a well-formed document has a header");
        Event byTree, byStream;
        byTree.loadEvent(root);
        byStream.loadEventFields(fields);
        check(comparable(byTree) == comparable(byStream), "header: streaming agrees with the tree");
        byTree.loadContent(root);
        if (foundOutline)
            byStream.adoptLoadedContent(std::move(outline));
        check(byTree.contentLoaded() == byStream.contentLoaded(), "content: both found an outline or neither");
        check(comparable(byTree) == comparable(byStream), "content: streaming agrees with the tree");
    }

    if (!writeInput(data, size))
        return 0;
    Delegate delegate;
    EventsArch arch;
    arch.setDelegate(&delegate);

    Event loaded;
    const bool loadedOk = arch.loadEventWithContentFrom(documentPath, &loaded);
    check(loadedOk == treeOk, "the archive loads exactly the well-formed documents");
    check(arch.loadEvent(documentPath) == headerOk, "a header load answers as the header reader");
    check(delegate.events.size() == (headerOk ? 1u : 0u), "a record is created only for a loaded file");

    bool modified = false;
    const int32_t version = EventsArch::eventVersionNumber(documentPath, &modified);
    const bool incremented = EventsArch::incrementVersionNumber(documentPath, -1);
    check(incremented == treeOk, "the version marks are rewritten exactly in well-formed documents");
    if (incremented) {
        bool modifiedAfter = true;
        const int32_t expected = version == INT32_MAX ? version : version + 1;
        check(EventsArch::eventVersionNumber(documentPath, &modifiedAfter) == expected, "the version advanced by one");
        check(!modifiedAfter, "the rewritten file is marked synchronised");
        Event reread;
        check(arch.loadEventWithContentFrom(documentPath, &reread), "a rewritten file loads");
        check(reread.versionNumber() == expected, "the rewritten version loads");
    }

    if (loadedOk) {
        // Save what was read, read it back and save again: the same bytes.
        loaded.setModified(true);
        const QByteArray saved = EventFile::serialize(loaded);
        loaded.setModified(true);
        check(arch.saveEventToFile(&loaded, documentPath), "a loaded document saves");
        Event again;
        check(arch.loadEventWithContentFrom(documentPath, &again), "a saved document loads");
        const QByteArray savedAgain = EventFile::serialize(again);
        check(withLineFeeds(saved) == savedAgain, "saving what was read is stable");
    }
    return 0;
}
