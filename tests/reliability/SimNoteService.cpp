#include "SimNoteService.h"

#include "noteservice/edam/EvernoteNoteStore.h"
#include "support/NoteStubProcess.h"
#include "xml/XtDocument.h"
#include "xml/XtElement.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// One stand-in per process, stopped before the application object goes (its admin calls need
// the event loop).
NoteStubProcess *sharedStub = nullptr;

// Creates the process on first use and registers its deletion as a post routine, so it is deleted
// when the application object is destroyed; a process that is not running yields null, with its
// error string in `error`.
NoteStubProcess *stub(QString *error)
{
    if (!sharedStub) {
        sharedStub = new NoteStubProcess;
        qAddPostRoutine([] {
            delete sharedStub;
            sharedStub = nullptr;
        });
    }
    if (!sharedStub->isRunning()) {
        *error = sharedStub->errorString();
        return nullptr;
    }
    return sharedStub;
}

} // namespace

std::unique_ptr<SimNoteService> SimNoteService::start(QString *error)
{
    NoteStubProcess *service = stub(error);
    if (!service)
        return nullptr;
    if (!service->reset().ok()) {
        *error = QStringLiteral("the stand-in note service did not reset");
        return nullptr;
    }
    std::unique_ptr<SimNoteService> notes(new SimNoteService);
    notes->m_token = service->mintToken();
    notes->m_noteStoreUrl = service->noteStoreUrl();
    notes->m_caFile = service->caFile();
    // An empty token counts as a failure, so a caller never gets a session without one.
    if (notes->m_token.isEmpty()) {
        *error = QStringLiteral("the stand-in note service gave no token");
        return nullptr;
    }
    return notes;
}

SimNoteService::~SimNoteService() = default;

// Signing in is already done, so the completion runs at once with no error.
void SimNoteService::authenticate(Completion completion)
{
    if (completion)
        completion(std::nullopt);
}

std::unique_ptr<NoteStore> SimNoteService::noteStore()
{
    return std::make_unique<EvernoteNoteStore>(this);
}

std::vector<SimNoteService::Note> SimNoteService::notes() const
{
    std::vector<Note> notes;
    if (!sharedStub)
        return notes;
    const QJsonArray listed = sharedStub->admin("GET", QStringLiteral("notes")).array();
    for (const QJsonValue &value : listed) {
        const QJsonObject object = value.toObject();
        notes.push_back({object.value(u"guid").toString(), object.value(u"title").toString(),
                         object.value(u"content").toString(), object.value(u"active").toBool()});
    }
    return notes;
}

bool SimNoteService::addItemToNote(const QString &title, const QString &text)
{
    // Only the first active note with a matching title is edited; the return inside the loop ends
    // the search there.
    for (const Note &note : notes()) {
        if (!note.active || note.title != title)
            continue;
        // As another client would: a new item at the end of the note's outermost list.
        QString content = note.content;
        // Encoding entities keeps a text containing < or & from breaking the note's markup.
        const QString item = QStringLiteral("<li>%1</li>").arg(XtElement::encodeEntities(text));
        // The item goes before the last "</ul></en-note>", so
        // "<en-note><ul><li>a</li></ul></en-note>" gains it after "<li>a</li>". An empty note gets
        // a new list, and any other shape answers false.
        const qsizetype end = content.lastIndexOf(u"</ul></en-note>");
        if (end >= 0)
            content.insert(end, item);
        else if (content.contains(u"<en-note></en-note>"))
            content.replace(u"<en-note></en-note>"_qs, QStringLiteral("<en-note><ul>%1</ul></en-note>").arg(item));
        else
            return false;
        return sharedStub->admin("PATCH", u"notes/"_qs + note.guid, QJsonObject{{QStringLiteral("content"), content}}).ok();
    }
    return false;
}

QStringList SimNoteService::itemTexts(const QString &content)
{
    QStringList texts;
    const XtDocument document = XtDocument::documentWithXMLString(content);
    if (!document.rootElement())
        return texts;
    // Depth-first, with children pushed in reverse, so the list items come out in document order;
    // content that does not parse gives an empty list.
    std::vector<const XtElement *> pending{document.rootElement()};
    while (!pending.empty()) {
        const XtElement *element = pending.back();
        pending.pop_back();
        if (element->name() == u"li")
            texts.append(element->value().trimmed());
        for (auto it = element->childElements().rbegin(); it != element->childElements().rend(); ++it)
            pending.push_back(it->get());
    }
    return texts;
}
