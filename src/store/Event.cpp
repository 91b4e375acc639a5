/*
 * Implements the document record. Each notifying setter drops an unchanged value, stores the new
 * one and calls one of three notifiers. These do nothing while m_loading is set, and otherwise
 * either call the observers still registered or, inside a batch, only raise a flag that the
 * outermost endMultipleChanges turns into one delivery. The owned outline controller is refilled
 * with a fresh one by clear, unloadContent and a null setOutlineItemsController, and reports back
 * through the two delegate callbacks. saveSelf and writeSelf emit the same leaf fields.
 * loadEventFields reads them by name under m_loading, so reading neither marks the record modified
 * nor notifies.
 */
#include "store/Event.h"

#include "model/MergeRule.h"
#include "model/OutlineItemsController.h"
#include "store/EventObserver.h"
#include "store/StoredText.h"
#include "xml/XtElement.h"
#include "xml/XtEventSink.h"
#include "xml/XtReading.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// A stored header field: which element, in the order the file lists them.
enum class HeaderField {
    Details,
    EvernoteGUID,
    Extra,
    VersionNumber,
    Index,
    UpdatedInEvernote,
    ShowCheckboxes,
    SyncWithEvernote,
    NoteDigest,
    Unknown,
};

// Maps a child element's name to its field. Any other name, including the "Modified" and "Outline"
// elements that saveSelf writes, yields Unknown and is skipped by loadEventFields.
HeaderField headerField(std::string_view name)
{
    using XtReading::namesEqual;
    if (namesEqual(name, "Details"))
        return HeaderField::Details;
    if (namesEqual(name, "EvernoteGUID"))
        return HeaderField::EvernoteGUID;
    if (namesEqual(name, "Extra"))
        return HeaderField::Extra;
    if (namesEqual(name, "VersionNumber"))
        return HeaderField::VersionNumber;
    if (namesEqual(name, "Index"))
        return HeaderField::Index;
    if (namesEqual(name, "UpdatedInEvernote"))
        return HeaderField::UpdatedInEvernote;
    if (namesEqual(name, "ShowCheckboxes"))
        return HeaderField::ShowCheckboxes;
    if (namesEqual(name, "SyncWithEvernote"))
        return HeaderField::SyncWithEvernote;
    if (namesEqual(name, "NoteDigest"))
        return HeaderField::NoteDigest;
    return HeaderField::Unknown;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0b || u == 0x0c || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Both present and equal: a setter then leaves everything as it is.
bool sameStoredText(const QString &stored, const QString &value)
{
    // A null on either side never matches. So setDetails(QString()) over the constructor's empty
    // u"" text still stores the null and notifies, and so does setting u"" over a null left by
    // clear.
    return !stored.isNull() && !value.isNull() && stored == value;
}

// The three-way rule for one field of a document merge. Answers false on a conflict.
template<typename T, typename Equal, typename Set>
bool mergeField(const T &base, const T &with, const T &to, Equal equal, Set set)
{
    // Example with integers: base 1, with 2, to 1 sets 2 in `to`; base 1, with 2, to 2 sets 2
    // again, which the setters ignore as unchanged; base 1, with 2, to 3 is a conflict and changes
    // nothing.
    if (equal(with, base))
        return true; // only `to` may have changed it: it keeps its value
    if (equal(to, base) || equal(to, with)) {
        set(with);
        return true;
    }
    return false;
}

} // namespace

// --- RAII batch ---

Event::MultipleChanges::MultipleChanges(Event *event)
    : m_event(event)
{
    m_event->beginMultipleChanges();
}

Event::MultipleChanges::~MultipleChanges()
{
    m_event->endMultipleChanges();
}

// --- life ---

Event::Event()
    : m_title(QCoreApplication::translate("Event", "New Outline"))
    , m_details(u""_qs)
    , m_outline(newOutline())
    , m_password(u""_qs)
    , m_evernoteGUID(u""_qs)
{
}

Event::~Event() = default;

std::unique_ptr<OutlineItemsController> Event::newOutline()
{
    return std::make_unique<OutlineItemsController>(this);
}

// Notifies nobody and leaves the numbers, flags and batch depth as they were. The title becomes
// null, not the constructor's translated default.
void Event::clear()
{
    m_title = QString();
    m_filePath = QString();
    m_details = QString();
    m_password = QString();
    m_evernoteGUID = QString();
    m_delegates.clear();
    m_outline = newOutline(); // the outline accessor never answers null
}

void Event::setOutlineItemsController(std::unique_ptr<OutlineItemsController> outline)
{
    // A null argument is replaced before the delegate is set. The old controller is destroyed by
    // the move assignment.
    if (!outline)
        outline = newOutline();
    outline->setDelegate(this);
    m_outline = std::move(outline);
}

bool Event::hideCheckedItems() const
{
    return m_outline->hideCheckedItems();
}

void Event::setHideCheckedItems(bool hide)
{
    m_outline->setHideCheckedItems(hide);
}

// --- notifying setters ---

void Event::setTitle(const QString &title)
{
    // The equality check runs before cleaning, so a title holding "/" or a line break never
    // matches its stored form: setTitle("a/b") stores "a_b", and a second setTitle("a/b") cleans
    // again and notifies again.
    if (sameStoredText(m_title, title))
        return;
    if (title.isNull()) {
        m_title = QString();
    } else {
        QString cleaned;
        cleaned.reserve(title.size());
        for (const QChar c : title) {
            if (isLineBreak(c))
                continue;
            cleaned.append(c == u'/' ? QChar(u'_') : c);
        }
        m_title = cleaned;
    }
    notifyAboutEventTitleChanges();
}

void Event::setDetails(const QString &details)
{
    if (sameStoredText(m_details, details))
        return;
    m_details = details;
    notifyAboutEventChanges();
}

void Event::setPassword(const QString &password)
{
    if (sameStoredText(m_password, password))
        return;
    m_password = password;
    notifyAboutEventChanges();
}

void Event::setEvernoteGUID(const QString &guid)
{
    if (sameStoredText(m_evernoteGUID, guid))
        return;
    m_evernoteGUID = guid;
    notifyAboutEventChanges();
}

void Event::setIndex(float index)
{
    if (m_index == index)
        return;
    m_index = index;
    notifyAboutEventChanges();
}

void Event::setShowCheckboxes(bool show)
{
    if (m_showCheckboxes == show)
        return;
    m_showCheckboxes = show;
    notifyAboutEventChanges();
}

void Event::setSyncWithEvernote(bool sync)
{
    if (m_syncWithEvernote == sync)
        return;
    m_syncWithEvernote = sync;
    notifyAboutEventChanges();
}

void Event::unlinkFromNote()
{
    // In one batch the up to three content changes give a single eventChanged at the end. The
    // digest is cleared without a notification of its own, so it is announced only when another
    // field here really changed.
    MultipleChanges batch(this);
    setEvernoteGUID(QString());
    setSyncWithEvernote(false);
    m_noteDigest.clear();
    setUpdatedInEvernote(0);
}

void Event::setUpdatedInEvernote(int64_t updated)
{
    if (m_updatedInEvernote == updated)
        return;
    m_updatedInEvernote = updated;
    // Set after the value is stored, so an observer reading updatedInEvernote while the flag is
    // true sees the new value.
    m_changingUpdatedInEvernote = true;
    notifyAboutEventChanges();
    m_changingUpdatedInEvernote = false;
}

// --- observers ---

void Event::addToDelegates(EventObserver *observer)
{
    if (!observer || std::find(m_delegates.begin(), m_delegates.end(), observer) != m_delegates.end())
        return;
    m_delegates.push_back(observer);
}

void Event::removeFromDelegates(EventObserver *observer)
{
    if (!observer)
        return;
    std::erase(m_delegates, observer);
}

template<typename Call>
void Event::sendToDelegates(Call call)
{
    // Observers may add or remove observers (themselves included) from inside a callback: walk
    // a snapshot, and skip one that was removed before its turn came, since it may be gone.
    const std::vector<EventObserver *> snapshot = m_delegates;
    for (EventObserver *observer : snapshot) {
        if (std::find(m_delegates.begin(), m_delegates.end(), observer) != m_delegates.end())
            call(observer);
    }
}

void Event::notifyAboutEventChanges()
{
    // While loading, the notification is dropped rather than held back, and m_modified is left
    // untouched. So setters called by the readers neither mark the record nor reach observers.
    if (m_loading)
        return;
    m_modified = true;
    if (m_multipleChangesMode < 1)
        sendToDelegates([this](EventObserver *observer) { observer->eventChanged(this); });
    else
        m_wereEventChanges = true;
}

void Event::notifyAboutEventStateChanges()
{
    if (m_loading)
        return;
    if (m_multipleChangesMode < 1)
        sendToDelegates([this](EventObserver *observer) { observer->eventStateChanged(this); });
    else
        m_wereEventStateChanges = true;
}

void Event::notifyAboutEventTitleChanges()
{
    if (m_loading)
        return;
    if (m_multipleChangesMode < 1)
        sendToDelegates([this](EventObserver *observer) { observer->eventTitleChanged(this); });
    else
        m_wereEventTitleChanges = true;
}

// --- batches ---

void Event::beginMultipleChanges()
{
    // The held-back flags are reset only when the outermost batch opens, so changes made in nested
    // batches accumulate until the last end.
    if (m_multipleChangesMode == 0) {
        m_wereEventChanges = false;
        m_wereEventStateChanges = false;
        m_wereEventTitleChanges = false;
    }
    ++m_multipleChangesMode;
}

void Event::endMultipleChanges()
{
    Q_ASSERT_X(m_multipleChangesMode > 0, "Event::endMultipleChanges", "no batch is open");
    // Q_ASSERT_X stops a debug build; in a release build the unbalanced call is ignored.
    if (m_multipleChangesMode <= 0)
        return; // an unbalanced end must not leave the record in a batch that never closes
    // An inner end only lowers the depth; nothing is delivered until the depth reaches 0.
    if (--m_multipleChangesMode >= 1)
        return;
    // Take the held-back flags first: an observer may open a batch of its own while being told.
    const bool title = std::exchange(m_wereEventTitleChanges, false);
    const bool content = std::exchange(m_wereEventChanges, false);
    const bool state = std::exchange(m_wereEventStateChanges, false);
    // The depth is 0 now, so each notifier delivers at once; if m_loading has been set meanwhile,
    // the held-back notification is lost. Example: setTitle and setIndex in one batch give
    // eventTitleChanged, then eventChanged.
    if (title)
        notifyAboutEventTitleChanges();
    if (content)
        notifyAboutEventChanges();
    if (state)
        notifyAboutEventStateChanges();
}

// --- callbacks from the outline ---

void Event::outlineItemsChanged()
{
    // Unlike outlineItemsStateChanged, an item change marks the record modified. Both then go
    // through the state notifier, so a batch holds them back the same way.
    if (m_loading)
        return;
    m_modified = true;
    notifyAboutEventStateChanges();
}

void Event::outlineItemsStateChanged()
{
    notifyAboutEventStateChanges();
}

// --- copy, merge, order ---

Event::LoadedContent::LoadedContent(Event *event, const std::function<bool(Event *)> &load)
    : m_event(event)
{
    // An outline already in memory counts as loaded but not loaded here, so the destructor leaves
    // it. When `load` reports success but contentLoaded stays false, the guard reports not loaded
    // and unloads nothing.
    if (event->contentLoaded()) {
        m_loaded = true;
        return;
    }
    m_loadedHere = load(event) && event->contentLoaded();
    m_loaded = m_loadedHere;
}

Event::LoadedContent::~LoadedContent()
{
    if (m_loadedHere)
        m_event->unloadContent();
}

void Event::copyFrom(const Event *source)
{
    // Copying onto itself or from null does nothing. The title goes through setTitle and so is
    // cleaned again; file path and version use the plain setters and notify nobody.
    if (!source || source == this)
        return;
    MultipleChanges batch(this);
    setTitle(source->m_title);
    setDetails(source->m_details);
    setPassword(source->m_password);
    setVersionNumber(source->m_versionNumber);
    setFilePath(source->m_filePath);
    setIndex(source->m_index);
    setShowCheckboxes(source->m_showCheckboxes);
    setEvernoteGUID(source->m_evernoteGUID);
    setSyncWithEvernote(source->m_syncWithEvernote);
    m_noteDigest = source->m_noteDigest;
    setUpdatedInEvernote(source->m_updatedInEvernote);
    // The copy is built in a fresh controller and moved in directly, bypassing
    // setOutlineItemsController; the old controller is destroyed here.
    auto outline = newOutline();
    outline->copyFrom(source->m_outline.get());
    m_outline = std::move(outline);
    // Set directly, so the copy counts as modified even when every field already matched.
    m_modified = true;
    m_contentLoaded = true;
}

bool Event::mergeWith(const Event *with, Event *to) const
{
    // `this` is only read. Each setter called on `to` notifies its observers on its own, since no
    // batch is opened on `to`.
    if (!with || !to)
        return false;
    const auto sameText = MergeRule::sameText;
    const auto same = [](const auto &a, const auto &b) { return a == b; };
    if (!mergeField(m_details, with->m_details, to->m_details, sameText, [to](const QString &v) { to->setDetails(v); }))
        return false;
    if (!mergeField(m_password, with->m_password, to->m_password, sameText, [to](const QString &v) { to->setPassword(v); }))
        return false;
    if (!mergeField(m_evernoteGUID, with->m_evernoteGUID, to->m_evernoteGUID, sameText,
                    [to](const QString &v) { to->setEvernoteGUID(v); }))
        return false;
    if (!mergeField(m_index, with->m_index, to->m_index, same, [to](float v) { to->setIndex(v); }))
        return false;
    if (!mergeField(m_updatedInEvernote, with->m_updatedInEvernote, to->m_updatedInEvernote, same,
                    [to](int64_t v) { to->setUpdatedInEvernote(v); }))
        return false;
    if (!mergeField(m_showCheckboxes, with->m_showCheckboxes, to->m_showCheckboxes, same,
                    [to](bool v) { to->setShowCheckboxes(v); }))
        return false;
    if (!mergeField(m_syncWithEvernote, with->m_syncWithEvernote, to->m_syncWithEvernote, same,
                    [to](bool v) { to->setSyncWithEvernote(v); }))
        return false;
    if (!mergeField(m_noteDigest, with->m_noteDigest, to->m_noteDigest, same, [to](const QString &v) { to->setNoteDigest(v); }))
        return false;
    // Reached only when every header field merged. Example: versions 3 here, 5 in `with` and 4 in
    // `to` give `to` version 5; -1 counts as the lowest.
    to->setVersionNumber(std::max({m_versionNumber, with->m_versionNumber, to->m_versionNumber}));
    // The outline merge decides the final result, with the header fields already written into
    // `to`.
    return m_outline->mergeWith(with->m_outline.get(), to->m_outline.get());
}

// Example: an index of 2.0 here against 1.0 gives -1, 1.0 against 2.0 gives 1, and equal floats
// give 0.
int Event::compareIndexes(const Event *other) const
{
    if (!other)
        return -1;
    if (m_index == other->m_index)
        return 0;
    return m_index < other->m_index ? 1 : -1;
}

// --- storage ---

void Event::saveSelf(XtElement *element)
{
    if (!element)
        return;
    // Each field becomes one child element holding its text, appended in the order of the calls
    // below.
    const auto leaf = [element](const char *name, const QString &text) {
        auto child = XtElement::elementWithName(QString::fromLatin1(name));
        child->appendValue(text);
        element->addChild(std::move(child));
    };
    leaf("Details", m_details);
    leaf("EvernoteGUID", m_evernoteGUID);
    // The password is stored encoded as Extra; loadEventFields decodes it back.
    leaf("Extra", QString::fromLatin1(StoredText::encodePassword(m_password)));
    leaf("VersionNumber", QString::fromLatin1(StoredText::formatInt(m_versionNumber)));
    leaf("Index", QString::fromLatin1(StoredText::formatIndex(m_index)));
    leaf("UpdatedInEvernote", QString::fromLatin1(StoredText::formatInt(m_updatedInEvernote)));
    // Always written as "1"; headerField does not recognise it, so reading never sets m_modified
    // from it.
    leaf("Modified", u"1"_qs);
    leaf("ShowCheckboxes", m_showCheckboxes ? u"1"_qs : u"0"_qs);
    leaf("SyncWithEvernote", m_syncWithEvernote ? u"1"_qs : u"0"_qs);
    if (!m_noteDigest.isEmpty()) // files of documents never synchronised with a note stay as they were
        leaf("NoteDigest", m_noteDigest);
    auto outline = XtElement::elementWithName(u"Outline"_qs);
    m_outline->saveSelf(outline.get());
    element->addChild(std::move(outline));
    m_modified = false;
}

void Event::writeSelf(XtEventSink &sink)
{
    writeSelf(sink, [this](XtEventSink &outlineSink) { m_outline->writeSelf(outlineSink); });
}

void Event::writeSelf(XtEventSink &sink, const std::function<void(XtEventSink &sink)> &writeOutline)
{
    // Texts go out as their UTF-8 bytes; the numeric and password fields go out as the bytes
    // StoredText returns.
    const auto leaf = [&sink](std::string_view name, const QByteArray &text) {
        sink.startElement(name, {});
        sink.characters(std::string_view(text.constData(), size_t(text.size())));
        sink.endElement(name);
    };
    leaf("Details", m_details.toUtf8());
    leaf("EvernoteGUID", m_evernoteGUID.toUtf8());
    leaf("Extra", StoredText::encodePassword(m_password));
    leaf("VersionNumber", StoredText::formatInt(m_versionNumber));
    leaf("Index", StoredText::formatIndex(m_index));
    leaf("UpdatedInEvernote", StoredText::formatInt(m_updatedInEvernote));
    leaf("Modified", QByteArrayLiteral("1"));
    leaf("ShowCheckboxes", m_showCheckboxes ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
    leaf("SyncWithEvernote", m_syncWithEvernote ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
    if (!m_noteDigest.isEmpty())
        leaf("NoteDigest", m_noteDigest.toUtf8());
    sink.startElement("Outline", {});
    writeOutline(sink);
    sink.endElement("Outline");
    m_modified = false;
}

bool Event::loadEvent(const XtElement *root)
{
    if (!root)
        return false;
    std::vector<StoredField> fields;
    fields.reserve(root->childElements().size());
    for (const auto &child : root->childElements())
        fields.push_back({child->name().toStdString(), child->value()});
    loadEventFields(fields);
    return true;
}

void Event::loadEventFields(const std::vector<StoredField> &fields)
{
    m_loading = true;
    // Header reading marks the content not loaded but leaves m_outline as it is, so a later
    // loadContent reads the Outline again into the controller already held.
    m_contentLoaded = false;
    for (const StoredField &field : fields) {
        const bool missing = XtReading::isMissing(field.value);
        // Numbers read their leading part and saturate at the field's limits (a version of
        // 99999999999 reads INT32_MAX, an index of 1e400 the largest float, an update time past
        // 64 bits INT64_MAX), so no stored text can overflow a field.
        switch (headerField(field.name)) {
        case HeaderField::Details:
            // A missing Details or EvernoteGUID stores an empty, non-null text, which
            // sameStoredText treats as a real value.
            setDetails(missing ? u""_qs : field.value);
            break;
        case HeaderField::EvernoteGUID:
            setEvernoteGUID(missing ? u""_qs : field.value);
            break;
        case HeaderField::Extra:
            if (!missing && !field.value.isEmpty()) {
                // Undecodable text (not UTF-8 once decoded) keeps the password as it was
                // rather than replacing it with something nobody can type.
                if (const std::optional<QString> password = StoredText::decodePassword(field.value))
                    setPassword(*password);
            }
            break;
        case HeaderField::VersionNumber:
            // Absent numbers keep their current values, such as the version -1 of a record never
            // stored.
            if (!missing)
                setVersionNumber(XtReading::intValue(field.value));
            break;
        case HeaderField::Index:
            if (!missing)
                setIndex(XtReading::floatValue(field.value));
            break;
        case HeaderField::UpdatedInEvernote:
            if (!missing)
                setUpdatedInEvernote(XtReading::longLongValue(field.value));
            break;
        case HeaderField::ShowCheckboxes:
            // Both flags are assigned directly, not through their setters.
            if (!missing)
                m_showCheckboxes = XtReading::boolValue(field.value);
            break;
        case HeaderField::SyncWithEvernote:
            if (!missing)
                m_syncWithEvernote = XtReading::boolValue(field.value);
            break;
        case HeaderField::NoteDigest:
            // Trimmed, so surrounding whitespace in the file does not make a digest differ; a
            // missing value leaves a null digest.
            m_noteDigest = missing ? QString() : field.value.trimmed();
            break;
        case HeaderField::Unknown:
            break;
        }
    }
    m_loading = false;
}

bool Event::loadContent(const XtElement *root)
{
    if (!root)
        return false;
    if (m_contentLoaded)
        return true;
    m_loading = true;
    for (const auto &child : root->childElements()) {
        // Each Outline child is loaded into the same controller in turn. A root with none returns
        // true while contentLoaded stays false.
        if (XtReading::namesEqual(child->name(), "Outline")) {
            m_outline->loadSelf(child.get());
            m_contentLoaded = true;
        }
    }
    m_loading = false;
    return true;
}

void Event::adoptLoadedContent(std::unique_ptr<OutlineItemsController> outline)
{
    if (m_contentLoaded || !outline)
        return;
    setOutlineItemsController(std::move(outline));
    m_contentLoaded = true;
}

bool Event::unloadContent()
{
    if (m_contentLoaded) {
        // Unloading swaps in a fresh empty controller rather than clearing the old one, and
        // notifies nobody.
        m_outline = newOutline();
        m_contentLoaded = false;
    }
    return true;
}
