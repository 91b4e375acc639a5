#include "OutlineTestSupport.h"

#include "model/OutlineReader.h"
#include "xml/XtDocument.h"
#include "xml/XtElement.h"
#include "xml/XtParser.h"
#include "xml/XtWriter.h"

#include <gtest/gtest.h>

namespace {

// A hostile or corrupt file: one chain of items nested 100,000 levels deep. Every operation must
// work without recursing along the chain (the stack would overflow long before the end).
constexpr int depth = 100000;

QByteArray deepOutlineText()
{
    QByteArray text = "<Outline><HideCheckedItems>0</HideCheckedItems><MainItem><Title>main</Title><ChildItems>";
    for (int i = 0; i < depth; ++i)
        text.append("<ChildItem><Title>t</Title><Checked>0</Checked><ChildItems>");
    for (int i = 0; i < depth; ++i)
        text.append("</ChildItems></ChildItem>");
    text.append("</ChildItems></MainItem></Outline>");
    return text;
}

OutlineItem *deepestItem(const OutlineItemsController &outline)
{
    OutlineItem *item = outline.mainItem();
    while (item->isGroup())
        item = item->childItems().front().get();
    return item;
}

TEST(DeepOutlineTest, LoadSaveCopyMergeAndFreeWithoutRecursion)
{
    const QByteArray text = deepOutlineText();
    auto outline = std::make_unique<OutlineItemsController>();
    OutlineReader reader = OutlineReader::intoController(outline.get());
    ASSERT_TRUE(XtParser::parse(text, reader).wellFormed);
    EXPECT_EQ(outline->itemsCount(), depth);
    EXPECT_EQ(outline->visibleItemsCount(), depth);
    OutlineItem *deepest = deepestItem(*outline);
    EXPECT_EQ(deepest->level(), depth - 1);
    EXPECT_EQ(outline->pathForItem(deepest).size(), size_t(depth));
    EXPECT_EQ(outline->visibleItemAtIndex(depth - 1), deepest);

    // Checking the deepest item checks every ancestor, one level at a time.
    deepest->setChecked(CheckState::Checked);
    EXPECT_EQ(outline->itemAtPath({0})->checked(), CheckState::Checked);
    outline->setHideCheckedItems(true);
    EXPECT_EQ(outline->visibleItemsCount(), 0);
    outline->setHideCheckedItems(false);
    outline->itemAtPath({0})->setChecked(CheckState::Unchecked);
    EXPECT_EQ(deepest->checked(), CheckState::Unchecked);

    // Save through elements and through the streaming writer, and read both back.
    XtDocument document(XtElement::elementWithName(u"Outline"_qs));
    outline->saveSelf(document.rootElement());
    const QByteArray pretty = document.prettyXMLUtf8();
    QByteArray streamed;
    XtWriter writer(streamed, XtWriter::Form::Indented);
    writer.startElement("Outline", {});
    outline->writeSelf(writer);
    writer.endElement("Outline");
    EXPECT_EQ(streamed, pretty);
    OutlineItemsController reloaded;
    EXPECT_TRUE(reloaded.loadSelf(document.rootElement()));
    EXPECT_EQ(reloaded.itemsCount(), depth);

    // Copy and a three-way merge that reaches the bottom of the chain.
    OutlineItemsController copy, edited;
    copy.copyFrom(outline.get());
    edited.copyFrom(outline.get());
    deepestItem(edited)->setTitle(u"edited"_qs);
    EXPECT_TRUE(outline->mergeWith(&edited, &copy));
    EXPECT_EQ(deepestItem(copy)->title(), u"edited"_qs);

    deepestItem(copy)->setSelected(true);
    EXPECT_EQ(copy.visibleSelectedItemIndexes(), std::vector<int>{depth - 1});
    outline.reset(); // freeing the chain must not recurse either
}

} // namespace
