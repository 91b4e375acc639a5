#pragma once

#include "model/OutlineItemsController.h"
#include "store/Event.h"

#include <QString>
#include <QStringList>

#include <memory>

class OutlineItem;

// Reading what the devices hold, for the simulation and the kill tests.
namespace Reliability {

// Every file below the folder (hidden ones and subfolders included), sorted.
QStringList documentFiles(const QString &folder);

struct LoadedDocument {
    Event header;
    std::unique_ptr<OutlineItemsController> outline;
};
// The document in the file, header and outline, or nothing when it does not read whole.
std::unique_ptr<LoadedDocument> readDocument(const QString &path);

// The titles of `item` and every item below it (the main item has none of its own).
void collectTitles(const OutlineItem *item, QStringList &out);
// "[a, b{c[x]}]": titles in pre-order, children in braces, [x] checked, [-] mixed, (c) collapsed.
QString outlineText(const OutlineItem *item);

} // namespace Reliability
